/*
 * Tests both directions of the control link: the JSON texts built for the page, compared byte for
 * byte, and the page's messages, dispatched to a set of control handles and a real engine. The
 * first part checks number formatting, then the hello, level and status messages. The middle part
 * checks the size limits and the reading of one peer entry. The Dispatch fixture then sends
 * messages through dispatch_control_message and compares the engine's peers, relay and modes, and
 * the log lines, with what each message should leave behind. Many of its tables are cumulative, so
 * their rows cannot be reordered freely.
 */
#include "ws_streamer/control_messages.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "akis/ag/engine_state.hpp"
#include "instance/metronome_settings.hpp"
#include "log/debug_log.hpp"
#include "platform/socket_address_text.hpp"
#include "sifre/identity.hpp"
#include "sifre/key_text.hpp"
#include "support/hex.hpp"
#include "support/metronome_settings_print.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "ws_streamer/metronome_message.hpp"

namespace varnik::ws_streamer {
namespace {

using akis::ag::PeerStatus;
using akis::wire::RelayId;
using nlohmann::json;

// A key with the same value in each byte, so two different values give two different keys.
sifre::Key filled_key(std::uint8_t value) {
  sifre::Key key;
  key.fill(value);
  return key;
}

const std::string kKeyA = sifre::key_to_text(filled_key(0x11));
const std::string kKeyB = sifre::key_to_text(filled_key(0x22));
// A key of its own for the `i`th of many peers: the engine takes one peer per key.
std::string nth_key(int i) {
  // The fill runs from 48 to 247, so it never meets the 0x11 and 0x22 of the two fixed keys. It
  // repeats after 200: nth_key(200) equals nth_key(0), so peers that must coexist need indexes
  // less than 200 apart.
  return sifre::key_to_text(filled_key(static_cast<std::uint8_t>(0x30 + i % 200)));
}

// Parses a JSON text in which "@A" and "@B" stand for the two key texts.
json with_keys(std::string text) {
  // "@C" is nth_key(2), so a message that mixes it with nth_key must not give index 2 to another
  // peer.
  const std::string key_c = nth_key(2);
  for (const auto& [mark, key] :
       {std::pair{"@A", &kKeyA}, std::pair{"@B", &kKeyB}, std::pair{"@C", &key_c}}) {
    // The search resumes at the start of the inserted key text, so that text must not contain the
    // mark itself.
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at))
      text.replace(at, 2, *key);
  }
  // Malformed JSON throws here, so a slip in a test's message fails the test instead of passing as
  // an ignored message.
  return json::parse(text);
}

// Returned as an optional to compare directly with a peer's relay id. The hex must not decode to
// more bytes than a RelayId holds, as the copy does not check; fewer leave zeros at the end.
std::optional<RelayId> relay_id(std::string_view hex) {
  const auto bytes = test::from_hex(hex);
  RelayId id{};
  std::copy(bytes.begin(), bytes.end(), id.begin());
  return id;
}

// ---- Outgoing JSON ----

TEST(OutgoingJson, IsCompactWithKeysInByteOrder) {
  // The keys are given out of order on purpose. By bytes "B" is 0x42, "_" 0x5f, "a" and "aa" begin
  // with 0x61, "b" is 0x62, and "é" begins with 0xc3 in UTF-8, so it comes last.
  const json value = {{"b", 1},   {"a", {{"z", true}, {"Z", false}}}, {"é", nullptr},
                      {"B", "x"}, {"aa", json::array({1, "y"})},      {"_", json::object()}};
  EXPECT_EQ(to_json_text(value), R"({"B":"x","_":{},"a":{"Z":false,"z":true},"aa":[1,"y"],"b":1,"é":null})");
}

// A float is widened to double first, so 0.1f shows the digits of the double it becomes. The
// shorter of plain and scientific form is expected: 1e20f takes 21 characters as a plain integer
// and 22 as 1.0000000200408773e+20, so it is written in full. A whole number carries no ".0".
TEST(OutgoingJson, WritesFloatsWidenedAndNonFiniteAsNullAndReplacesBadUtf8) {
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    json value;
    const char* text;
  } cases[] = {
      {json(static_cast<double>(0.1f)), "0.10000000149011612"},
      {json(static_cast<double>(1e-7f)), "1.0000000116860974e-07"},
      {json(static_cast<double>(1.0349105529227191e-33f)), "1.034910552922719e-33"},
      {json(0x1.0001p-1), "0.5000076293945312"},
      {json(static_cast<double>(-2.5f)), "-2.5"},
      {json(static_cast<double>(1.0f)), "1"},
      {json(0.0), "0"},
      {json(static_cast<double>(1e20f)), "100000002004087734272"},
      {json(static_cast<double>(std::numeric_limits<float>::max())), "3.4028234663852886e+38"},
      {json(static_cast<double>(std::nanf(""))), "null"},
      {json(static_cast<double>(inf)), "null"},
      {json(static_cast<double>(-inf)), "null"},
      {json(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
      {json("a\"b\\\n\x01/"), R"("a\"b\\\n\u0001/")"},
      {json("\xff"), "\"\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(to_json_text(c.value), c.text);
}

// The length of the shortest text that reads back as `x`: the fewer characters of the scientific
// form with the fewest significant digits and the plain form with the fewest decimals, each found
// by trying precisions in turn with printf's correctly rounded output.
std::size_t shortest_text_size(double x) {
  // Room for the largest double printed in full, which has 309 digits.
  char text[512];
  std::size_t scientific = 0;
  // Precision p prints p + 1 significant digits, and 17 are enough to read back any finite double,
  // so the loop ends with a text that does. For 0.5 it stops at once with "5e-01", five
  // characters.
  for (int precision = 0; precision <= 16; ++precision) {
    const int size = std::snprintf(text, sizeof text, "%.*e", precision, x);
    scientific = static_cast<std::size_t>(size);
    if (std::strtod(text, nullptr) == x) break;
  }
  // For 0.5, "0" does not read back and "0.5" does, so the result is 3 rather than the scientific
  // 5.
  for (int decimals = 0;; ++decimals) {
    const int size = std::snprintf(text, sizeof text, "%.*f", decimals, x);
    // More decimals only make the plain form longer, so from here it cannot win. This also ends
    // the loop for tiny values, which would need dozens of decimals.
    if (static_cast<std::size_t>(size) >= scientific) return scientific;
    if (std::strtod(text, nullptr) == x) return static_cast<std::size_t>(size);
  }
}

// Compares the writer with the slow search above over a sample of the finite floats, both signs,
// tiny subnormal ones included.
TEST(OutgoingJson, EveryWidenedFloatIsWrittenInTheShortestTextThatReadsBack) {
  std::size_t checked = 0;
  // 0x7f800000 is the bit pattern of infinity, so the walk stays below it. Steps of 99,991 give
  // 21,393 patterns, and with both signs 42,786 checks.
  for (std::uint64_t bits = 1; bits < 0x7f800000u; bits += 99'991) {
    for (const std::uint32_t sign : {0u, 0x80000000u}) {
      const std::uint32_t pattern = static_cast<std::uint32_t>(bits) | sign;
      float f;
      // Copying the bytes is the defined way to read an integer's bits as a float.
      std::memcpy(&f, &pattern, sizeof f);
      const double widened = f;
      const std::string text = to_json_text(json(widened));
      // Fatal, so a broken writer stops at its first bad value instead of printing thousands.
      ASSERT_EQ(std::strtod(text.c_str(), nullptr), widened) << text;
      ASSERT_EQ(text.size(), shortest_text_size(widened)) << text;
      ++checked;
    }
  }
  // Guards against a changed step or bound that would leave the loop checking little or nothing.
  EXPECT_GT(checked, 40'000u);
}

// ---- Hello and status ----

TEST(HelloMessage, WithoutEngineCarriesOnlyPortZero) {
  // The cast gives the null the engine's pointer type, as hello_message can also be called with a
  // LocalUdpInfo.
  EXPECT_EQ(hello_message(static_cast<const akis::ag::StreamEngine*>(nullptr), ""),
            R"({"daw":"","port":0,"type":"local_udp_info"})");
  // The host's name goes in as text, escaped where JSON needs it.
  EXPECT_EQ(hello_message(static_cast<const akis::ag::StreamEngine*>(nullptr), "Ardour \"8\" <b>"),
            R"({"daw":"Ardour \"8\" <b>","port":0,"type":"local_udp_info"})");
}

// Run twice on one LocalUdpInfo. At first the unknown addresses are written as null and the
// unknown public port as 0, while an unset participant id leaves "uye" out altogether.
TEST(HelloMessage, NamesEveryKeyWithKnownAndUnknownAddresses) {
  LocalUdpInfo info;
  info.relay_id_text = "0123456789abcdef";
  info.key_text = kKeyA;
  info.port = 40000;
  EXPECT_EQ(
      hello_message(info, ""),
      R"({"aktarma":"0123456789abcdef","anahtar":")" + kKeyA +
          R"(","blok_us":0,"daw":"","esler_pcm":true,"local_ip":null,"port":40000,"public_ip":null,"public_port":0,)"
          R"("tel":2,"type":"local_udp_info","yeni_kimlik":false})");

  // With the remaining values known, the same keys carry them and "uye" appears.
  info.lan_address = "192.168.1.20";
  info.external_address = platform::Ipv4Endpoint{{203, 0, 113, 7}, 4444};
  info.block_us = 2667;
  info.participant_id = "00112233aabbccdd";
  info.fresh_identity = true;
  EXPECT_EQ(
      hello_message(info, "Ardour 8.12"),
      R"({"aktarma":"0123456789abcdef","anahtar":")" + kKeyA +
          R"(","blok_us":2667,"daw":"Ardour 8.12","esler_pcm":true,"local_ip":"192.168.1.20","port":40000,)"
          R"("public_ip":"203.0.113.7","public_port":4444,"tel":2,"type":"local_udp_info",)"
          R"("uye":"00112233aabbccdd","yeni_kimlik":true})");
}

// The host's block is unknown without an endpoint, the largest the host announced before the
// endpoint's first block, and the longest it played after.
TEST(HelloMessage, FromARunningEngine) {
  auto engine = akis::ag::StreamEngine::start(nullptr, akis::ag::EngineSettings{}).value();
  // Builds the expected text from the engine's own ids, key and port, since those are not fixed by
  // the test; the block length is the one part that changes between the calls.
  const auto hello = [&](const char* block_us) {
    return R"({"aktarma":")" + engine->relay_id_text() + R"(","anahtar":")" + engine->local_key_text() +
           R"(","blok_us":)" + block_us + R"(,"daw":"","esler_pcm":true,"local_ip":null,"port":)" +
           std::to_string(engine->local_port()) +
           R"(,"public_ip":null,"public_port":0,"tel":2,)"
           R"("type":"local_udp_info","uye":")" +
           engine->participant_id_text() + R"(","yeni_kimlik":true})";
  };
  // The participant id follows from the key, so whoever knows the key text can work it out.
  EXPECT_EQ(engine->participant_id_text(),
            sifre::participant_id_text(*sifre::key_from_text(engine->local_key_text())));
  EXPECT_EQ(hello_message(engine.get(), ""), hello("0"));
  auto endpoint = engine->create_audio_endpoint(48000, 512, 2).value();
  // 512 frames at 48 kHz last 10.667 ms, written as 10667 microseconds.
  EXPECT_EQ(hello_message(engine.get(), ""), hello("10667"));
  std::vector<float> capture(2 * 512), mix(2 * 512);
  // The longest block comes in the middle, so neither the first nor the last one played gives the
  // right answer. 256 frames at 48 kHz are 5333 microseconds, and the 512 announced earlier no
  // longer counts.
  for (const std::size_t frames : {std::size_t{128}, std::size_t{256}, std::size_t{64}}) {
    endpoint->process_block(capture.data(), 2 * frames, mix.data(), 2 * frames, 2, {}, true);
  }
  EXPECT_EQ(hello_message(engine.get(), ""), hello("5333"));
}

// The two non-finite values part ways here: NaN is turned into 0, while infinity reaches the JSON
// writer and becomes null. Peaks above 1 are passed on as they are.
TEST(PeerLevelMessage, CarriesTheMixPeakWithNaNAsNothing) {
  const struct {
    float mix_peak;
    const char* peak;
  } cases[] = {
      {0.0f, "0"},     {std::nanf(""), "0"},          {0.5f, "0.5"},
      {1.25f, "1.25"}, {0.1f, "0.10000000149011612"}, {std::numeric_limits<float>::infinity(), "null"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(peer_level_message(c.mix_peak),
              std::string(R"({"peak":)") + c.peak + R"(,"type":"peer_level"})");
}

// gecikme_ms adds both sides' host blocks to the receive buffer; the mix of the second comes with
// the rows.
TEST(UdpDurumMessage, OneObjectPerRowInOrderWithNullSilenceAndTheMix) {
  // Without rows the list is still there and empty, and the mix is still reported.
  EXPECT_EQ(udp_durum_message({}, {}),
            R"({"esler":[],"karisim":{"azaltma_db":0,"kirpti":false,"tepe":0},"type":"udp_durum"})");

  // The first row sets its fields away from their defaults, and the second leaves nearly all of
  // them alone, which shows how an unset value is written: null for the silence, 0 or false for
  // the rest. Output numbers are one more than the place: place 4 gives "cikis" 5, and the default
  // place 0 gives 1. The delay is 40.25 + 5.5 = 45.75. The address does not appear in the text.
  std::vector<PeerStatus> rows(2);
  rows[0].kimlik = "ali";
  rows[0].silence_ms = 12;
  rows[0].received = 1000;
  rows[0].lost = 3;
  rows[0].concealed = 2;
  rows[0].restored = 7;
  rows[0].underruns = 1;
  rows[0].peak = 0.5f;
  rows[0].delay_ms = 40.25f;
  rows[0].blocks_ms = 5.5f;
  rows[0].jitter_ms = 1.5f;
  rows[0].rtt_ms = 0.1f;
  rows[0].newer_version = true;
  rows[0].via_relay = true;
  rows[0].place = 4;
  rows[0].address = platform::Ipv4Endpoint{{127, 0, 0, 1}, 40001};
  rows[0].uncompressed = true;
  rows[1].kimlik = "127.0.0.1:40002";
  rows[1].older_version = true;
  rows[1].uncompressed_refused = true;
  EXPECT_EQ(
      udp_durum_message(rows, {1.0f, 6.5f, true}),
      R"({"esler":[)"
      R"({"aktarmada":true,"alinan":1000,"bosalma":1,"cikis":5,"eski_surum":false,"gecikme_ms":45.75,"gizlenen":2,)"
      R"("kayip":3,"kimlik":"ali","kurtarilan":7,"rtt_ms":0.10000000149011612,"sessizlik_ms":12,"sikistirmasiz":true,)"
      R"("sikistirmasiz_ret":false,"tepe":0.5,)"
      R"("titreme_ms":1.5,"yeni_surum":true},)"
      R"({"aktarmada":false,"alinan":0,"bosalma":0,"cikis":1,"eski_surum":true,"gecikme_ms":0,"gizlenen":0,)"
      R"("kayip":0,"kimlik":"127.0.0.1:40002","kurtarilan":0,"rtt_ms":0,"sessizlik_ms":null,"sikistirmasiz":false,)"
      R"("sikistirmasiz_ret":true,"tepe":0,)"
      R"("titreme_ms":0,"yeni_surum":false}],"karisim":{"azaltma_db":6.5,"kirpti":true,"tepe":1},)"
      R"("type":"udp_durum"})");
}

// Each health value holds the state, the milliseconds since the last confirmation and those since
// the relay was set. An age of 0 is written as 0 and stays distinct from none, which is null.
TEST(AktariciDurumMessage, NamesTheStateWithNullForNoConfirmationSinceTheRelayWasSet) {
  using enum akis::ag::RelayRegistration;
  const struct {
    akis::ag::RelayHealth health;
    const char* text;
  } cases[] = {
      {{Registering, std::nullopt, 1500},
       R"({"ayarlanali_ms":1500,"durum":"kayit_bekliyor","son_kayit_ms":null,"type":"aktarici_durum"})"},
      {{Registered, 0, 20},
       R"({"ayarlanali_ms":20,"durum":"kayitli","son_kayit_ms":0,"type":"aktarici_durum"})"},
      {{NoAnswer, std::nullopt, 12'345},
       R"({"ayarlanali_ms":12345,"durum":"yanit_yok","son_kayit_ms":null,"type":"aktarici_durum"})"},
      {{NoAnswer, 16'000, 3'600'000},
       R"({"ayarlanali_ms":3600000,"durum":"yanit_yok","son_kayit_ms":16000,"type":"aktarici_durum"})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(aktarici_durum_message(c.health), c.text);
}

// ---- Limits of a message ----

TEST(ControlMessageLimits, DepthAndValuesAreBoundedAndStringsDoNotCount) {
  // nested(3) is "[[[]]]", so the argument is the depth reached.
  const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // values(3) is "[{},{},{}]": flat, so it tests the count without coming near the depth limit.
  const auto values = [](std::size_t n) {
    std::string text = "[";
    for (std::size_t i = 0; i < n; ++i)
      text += i == 0 ? "{}" : ",{}";
    return text + "]";
  };
  const struct {
    std::string text;
    bool within;
  } cases[] = {
      {nested(kMaxMessageDepth), true},
      {nested(kMaxMessageDepth + 1), false},
      {values(kMaxMessageValues / 2 - 1), true},  // each object a value, and its comma one more
      {values(kMaxMessageValues), false},
      {"[\"" + std::string(5000, '[') + "\"]", true},            // brackets in a string
      {"[\"\\\"" + std::string(5000, '[') + "\"]", true},        // after an escaped quote
      {"[\"" + std::string(10000, ',') + "\"]", true},           // commas in a string
      {"{\"a\":\"\\\\\"," + std::string(70, '[') + "}", false},  // an escaped backslash ends nothing
  };
  // What exceeds a limit must also come back discarded from the parser. The overlong nested and
  // flat texts are valid JSON, so for them the limit is the reason and not the syntax.
  for (const auto& c : cases) {
    EXPECT_EQ(within_message_limits(c.text), c.within) << c.text.substr(0, 80);
    if (!c.within) {
      EXPECT_TRUE(parse_control_message(c.text).is_discarded());
    }
  }
  // An ordinary message gets through, so the parser does not simply discard everything.
  EXPECT_FALSE(parse_control_message(values(100)).is_discarded());
}

// ---- Addresses and peer entries ----

TEST(ParsePeerEntry, ChecksAddressPortAndKeyAndNamesPeersWithoutKimlikByAddress) {
  // The port must be an unsigned JSON integer up to 65535: 5000.0 and 5e3 are floating-point to
  // the parser, -0 is a signed integer, and 18446744073709551616 is one past 64 bits and so
  // becomes floating-point too. A kimlik that is no string counts as missing. IPv6 needs its
  // brackets and comes back in short form, where the first of two equally long zero runs is
  // shortened and a single zero group is kept.
  const struct {
    const char* entry;
    const char* kimlik;  // nullptr: rejected
    const char* address;
  } cases[] = {
      {R"({"ip":"127.0.0.1","port":5000,"anahtar":"@A"})", "127.0.0.1:5000", "127.0.0.1:5000"},
      {R"({"kimlik":"ayse","ip":"192.0.2.7","port":65535,"anahtar":"@A"})", "ayse", "192.0.2.7:65535"},
      {R"({"kimlik":7,"ip":"192.0.2.7","port":1,"anahtar":"@A"})", "192.0.2.7:1", "192.0.2.7:1"},
      {R"({"ip":"[::1]","port":5000,"anahtar":"@A"})", "[::1]:5000", "[::1]:5000"},
      {R"({"ip":"[2001:0DB8:0000:0000:0000:0000:0000:0001]","port":5000,"anahtar":"@A"})",
       "[2001:db8::1]:5000", "[2001:db8::1]:5000"},
      {R"({"ip":"[2001:db8:0:0:1:0:0:1]","port":5000,"anahtar":"@A"})", "[2001:db8::1:0:0:1]:5000",
       "[2001:db8::1:0:0:1]:5000"},
      {R"({"ip":"[2001:db8:0:1:1:1:1:1]","port":5000,"anahtar":"@A"})", "[2001:db8:0:1:1:1:1:1]:5000",
       "[2001:db8:0:1:1:1:1:1]:5000"},
      {R"({"ip":"[::ffff:192.0.2.1]","port":5000,"anahtar":"@A"})", "[::ffff:192.0.2.1]:5000",
       "[::ffff:192.0.2.1]:5000"},
      {R"({"ip":"127.0.0.1","port":5000.0,"anahtar":"@A"})", nullptr, nullptr},
      {R"({"ip":"127.0.0.1","port":5e3,"anahtar":"@A"})", nullptr, nullptr},
      {R"({"ip":"127.0.0.1","port":-1,"anahtar":"@A"})", nullptr, nullptr},
      {R"({"ip":"127.0.0.1","port":-0,"anahtar":"@A"})", nullptr, nullptr},
      {R"({"ip":"127.0.0.1","port":70000,"anahtar":"@A"})", nullptr, nullptr},
      {R"({"ip":"127.0.0.1","port":65536,"anahtar":"@A"})", nullptr, nullptr},
      {R"({"ip":"127.0.0.1","port":18446744073709551616,"anahtar":"@A"})", nullptr, nullptr},
      {R"({"ip":"127.0.0.1","port":"5000","anahtar":"@A"})", nullptr, nullptr},
      {R"({"ip":"127.0.0.1","anahtar":"@A"})", nullptr, nullptr},
      {R"({"port":5000,"anahtar":"@A"})", nullptr, nullptr},
      {R"({"ip":2130706433,"port":5000,"anahtar":"@A"})", nullptr, nullptr},
      {R"({"ip":"::1","port":5000,"anahtar":"@A"})", nullptr, nullptr},
      {R"({"ip":"localhost","port":5000,"anahtar":"@A"})", nullptr, nullptr},
      {R"({"ip":"127.0.0.1:80","port":5000,"anahtar":"@A"})", nullptr, nullptr},
      {R"({"ip":"127.0.0.1","port":5000})", nullptr, nullptr},
      {R"({"ip":"127.0.0.1","port":5000,"anahtar":"abc"})", nullptr, nullptr},
      {R"({"ip":"127.0.0.1","port":5000,"anahtar":5})", nullptr, nullptr},
      {R"({"IP":"127.0.0.1","port":5000,"anahtar":"@A"})", nullptr, nullptr},
      {R"(["127.0.0.1",5000,"@A"])", nullptr, nullptr},
      {R"("127.0.0.1:5000")", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    const auto spec = parse_peer_entry(with_keys(c.entry));
    // A rejected entry has no spec to look into, so the row ends here.
    if (!c.kimlik) {
      EXPECT_FALSE(spec);
      continue;
    }
    ASSERT_TRUE(spec);
    EXPECT_EQ(spec->kimlik, c.kimlik);
    EXPECT_EQ(platform::to_text(spec->address), c.address);
    // The accepted rows all carry "@A", whose key is filled with 0x11.
    EXPECT_EQ(spec->key, filled_key(0x11));
  }
}

// A peer's host block travels with it when it is a sane one; anything else leaves it unknown, and
// the peer is taken all the same.
TEST(ParsePeerEntry, TakesTheHostBlockWhenItIsOneAndLeavesItUnknownOtherwise) {
  // The largest length taken is 1000000 microseconds, one second; 1000001 already counts as
  // unknown. Unknown is stored as 0, the same as a stated 0.
  const struct {
    const char* blok_us;  // nullptr: not in the entry
    std::uint32_t block_us;
  } cases[] = {
      {nullptr, 0}, {"2667", 2667}, {"0", 0},        {"1000000", 1000000}, {"1000001", 0},
      {"-5", 0},    {"2667.5", 0},  {"\"2667\"", 0}, {"null", 0},          {"18446744073709551616", 0},
  };
  for (const auto& c : cases) {
    std::string entry = R"({"ip":"127.0.0.1","port":5000,"anahtar":"@A")";
    // Pasted in as raw JSON, so a row can hold a string, a fraction or null as well as an integer.
    if (c.blok_us) entry += std::string(R"(,"blok_us":)") + c.blok_us;
    entry += "}";
    SCOPED_TRACE(entry);
    const auto spec = parse_peer_entry(with_keys(entry));
    ASSERT_TRUE(spec);
    EXPECT_EQ(spec->block_us, c.block_us);
  }
}

// ---- Dispatch ----

struct PeerRow {
  // A plain copy of what the tests compare of an engine's peer, usable after the engine's lock has
  // been let go.
  std::string kimlik;
  std::string address;
  std::string key;
  std::optional<RelayId> relay_id;
  float gain = 0;
  float pan = 0;
  // Compares gain and pan exactly too, so expected levels must be the very floats the engine
  // stores.
  friend bool operator==(const PeerRow&, const PeerRow&) = default;
};

// gtest finds this by argument lookup, so it has to stay in PeerRow's namespace; without it a
// failed comparison would print raw bytes or nested members.
void PrintTo(const PeerRow& p, std::ostream* os) {
  *os << "{" << p.kimlik << " " << p.address << " " << p.key << " "
      << (p.relay_id ? akis::wire::relay_id_to_text(*p.relay_id) : "none") << " " << p.gain << " " << p.pan
      << "}";
}

// A control bridge's cells with the diagnostic log in a directory of its own.
class Dispatch : public ::testing::Test {
 protected:
  // Set in the constructor, before a test body can send a message, so the log lines land in this
  // test's own folder.
  Dispatch() { env_.set("LOCALAPPDATA", dir_.path().string()); }

  // The engine is kept both here and in the slot, so a test can still look into it after putting
  // another slot in its place. Tests of messages that need no engine do not call this.
  void start_engine() {
    engine = akis::ag::StreamEngine::start(nullptr, akis::ag::EngineSettings{}).value();
    handles.engine_slot->engine = engine;
  }

  // Hands over the parsed JSON directly, so the limits on depth and number of values do not apply
  // to what is sent here.
  void send(const std::string& text) { dispatch_control_message(handles, with_keys(text)); }

  // The log's lines without their time stamps.
  std::vector<std::string> log_lines() const {
    // A log that was never written reads as no lines, which is what the tests that expect silence
    // rely on.
    std::ifstream in(log::log_file_path().value());
    std::vector<std::string> lines;
    // A line's text starts after the first "] ", the end of the time stamp; the "[WS]" that
    // follows it is kept.
    for (std::string line; std::getline(in, line);)
      lines.push_back(line.substr(line.find("] ") + 2));
    return lines;
  }

  // Copies the table in its own order while holding the peer lock, so callers can compare and send
  // further messages without it. The address is the one the peer was given by a message.
  std::vector<PeerRow> peers() const {
    auto& e = engine->shared();
    auto guard = e.peer_lock.lock();
    std::vector<PeerRow> rows;
    for (const akis::ag::Peer& p : e.peers) {
      rows.push_back({*p.kimlik, platform::to_text(p.given_address), sifre::key_to_text(p.key), p.relay_id,
                      p.control->gain.load(), p.control->pan.load()});
    }
    return rows;
  }

  // For tests that care just for who is in the table and in which order.
  std::vector<std::string> kimliks() const {
    std::vector<std::string> out;
    for (const PeerRow& p : peers())
      out.push_back(p.kimlik);
    return out;
  }

  // The relay address as text ("none" without one) and the ticket.
  std::pair<std::string, std::vector<std::uint8_t>> relay() const {
    // Address and ticket are read under one lock, so they belong together. They are returned apart
    // because a ticket can be held without an address.
    auto& e = engine->shared();
    auto guard = e.relay_lock.lock();
    return {e.relay.address ? platform::to_text(*e.relay.address) : "none", e.relay.ticket};
  }

  // Declared before the environment, so the folder is made first and removed last.
  test::TempDir dir_;
  test::ScopedEnv env_;
  // gtest builds a new fixture for each test, so the cells start from their defaults each time.
  instance::ControlHandles handles;
  std::shared_ptr<akis::ag::StreamEngine> engine;
};

TEST_F(Dispatch, FlagMessagesSetTheirCellsAndLogOnlyTapChanges) {
  // The steps build on each other: a row lists all three flags as they stand after it, so
  // reordering rows changes what they prove. The two tap flags turn on for a literal true and off
  // for anything else. Sending works the other way round: it starts on, turns off for a literal
  // false, and a missing or non-boolean value turns it on again.
  const struct {
    const char* message;
    bool input_tap, output_tap, send;
    const char* line;  // the new log line, if any
  } steps[] = {
      {R"({"type":"pcm","acik":true})", true, false, true, "[WS] webview PCM akisi acildi"},
      {R"({"type":"pcm","acik":true})", true, false, true, nullptr},
      {R"({"type":"esler_pcm","acik":true})", true, true, true, "[WS] eslerin PCM akisi acildi"},
      {R"({"type":"pcm"})", false, true, true, "[WS] webview PCM akisi kapandi"},
      {R"({"type":"pcm"})", false, true, true, nullptr},
      {R"({"type":"pcm","acik":1})", false, true, true, nullptr},
      {R"({"type":"esler_pcm","acik":"true"})", false, false, true, "[WS] eslerin PCM akisi kapandi"},
      {R"({"type":"gonder","acik":false})", false, false, false, nullptr},
      {R"({"type":"gonder","acik":false})", false, false, false, nullptr},
      {R"({"type":"gonder"})", false, false, true, nullptr},
      {R"({"type":"gonder","acik":false})", false, false, false, nullptr},
      {R"({"type":"gonder","acik":0})", false, false, true, nullptr},
  };
  // The whole log is compared after each step, so an unexpected line is reported at the message
  // that caused it.
  std::vector<std::string> expected_lines;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.message);
    send(s.message);
    if (s.line) expected_lines.push_back(s.line);
    EXPECT_EQ(handles.input_tap_enabled->load(), s.input_tap);
    EXPECT_EQ(handles.output_tap_enabled->load(), s.output_tap);
    EXPECT_EQ(handles.send_enabled->load(), s.send);
    EXPECT_EQ(log_lines(), expected_lines);
  }
}

// Needs no engine, since the settings go into a cell of the handles. The expected value comes from
// the same parser, so this checks the storing and not how each field is read.
TEST_F(Dispatch, MetronomStoresTheParsedSettings) {
  const json on = json::parse(
      R"({"type":"metronom","acik":true,"bpm":120,"olcu":4,"baslangic":1700000000000.5,"fark":-25,"kayma":3,)"
      R"("ses":1.2})");
  dispatch_control_message(handles, on);
  EXPECT_EQ(handles.metronome_settings->snapshot(), parse_metronome_settings(on));
  EXPECT_TRUE(handles.metronome_settings->snapshot().enabled);
  EXPECT_EQ(handles.metronome_settings->snapshot().baslangic, 1700000000000.5);

  const json off = json::parse(R"({"type":"metronom","bpm":90})");
  // The second message replaces the settings as a whole: without "acik" the metronome goes off
  // instead of keeping its earlier state.
  dispatch_control_message(handles, off);
  EXPECT_EQ(handles.metronome_settings->snapshot(), parse_metronome_settings(off));
  EXPECT_FALSE(handles.metronome_settings->snapshot().enabled);
  EXPECT_TRUE(log_lines().empty());
}

// A type must be a string and match exactly, in case as well, and the message must be an object.
// One peer is connected first, so that a near miss such as "disconnect_peers" would show if it
// were acted on.
TEST_F(Dispatch, MessagesWithoutAKnownTypeChangeNothing) {
  start_engine();
  send(R"({"type":"connect_peer","kimlik":"ali","ip":"127.0.0.1","port":40001,"anahtar":"@A"})");
  const auto before = peers();
  for (const char* message :
       {R"([{"type":"pcm","acik":true}])", R"("pcm")", "null", "{}", R"({"type":5,"acik":true})",
        R"({"type":["pcm"],"acik":true})", R"({"type":"PCM","acik":true})", R"({"Type":"pcm","acik":true})",
        R"({"type":"unknown","acik":true})", R"({"type":"disconnect_peers"})"}) {
    SCOPED_TRACE(message);
    send(message);
    EXPECT_FALSE(handles.input_tap_enabled->load());
    EXPECT_FALSE(handles.output_tap_enabled->load());
    EXPECT_TRUE(handles.send_enabled->load());
    EXPECT_EQ(handles.metronome_settings->snapshot(), instance::MetronomeSettings{});
    EXPECT_EQ(peers(), before);
  }
  EXPECT_TRUE(log_lines().empty());
}

TEST_F(Dispatch, EngineMessagesWithoutAnEngineOrWithABrokenSlotAreIgnoredSilently) {
  start_engine();
  send(R"({"type":"connect_peer","kimlik":"ali","ip":"127.0.0.1","port":40001,"anahtar":"@A"})");
  const auto before = peers();
  // Set away from 2, so that the "kip":2 below would be noticed.
  engine->set_latency_mode(1);

  // Several of these would write a line if an engine were reached, such as the broken entries and
  // the disconnect, so the empty log shows that they stop before that.
  const char* messages[] = {
      R"({"type":"peers","esler":[{"kimlik":"bozuk"}]})",
      R"({"type":"peers"})",
      R"({"type":"aktarici","adres":"127.0.0.1:7000","bilet":"abcd"})",
      R"({"type":"connect_peer","kimlik":"bozuk"})",
      R"({"type":"connect_peer","kimlik":"veli","ip":"127.0.0.1","port":40002,"anahtar":"@B"})",
      R"({"type":"disconnect_peer"})",
      R"({"type":"set_peer_output","gain":3,"pan":1})",
      R"({"type":"set_latency_mode","kip":2})",
  };
  const auto engine_slot = handles.engine_slot;
  // The first round has a slot with no engine. The second has the engine in it but a lock marked
  // broken, so the engine is there and must still be left untouched. Both rounds check the real
  // engine through the fixture's own pointer.
  for (const bool broken : {false, true}) {
    SCOPED_TRACE(broken ? "broken slot lock" : "empty slot");
    handles.engine_slot = std::make_shared<instance::EngineSlot>();
    if (broken) {
      handles.engine_slot->engine = engine;
      handles.engine_slot->lock.mark_broken();
    }
    for (const char* message : messages)
      send(message);
    EXPECT_EQ(peers(), before);
    EXPECT_EQ(relay(), (std::pair<std::string, std::vector<std::uint8_t>>{"none", {}}));
    EXPECT_EQ(engine->latency_mode(), 1);
    EXPECT_TRUE(log_lines().empty());
  }
  // Puts the slot that start_engine filled back into the handles.
  handles.engine_slot = engine_slot;
}

TEST_F(Dispatch, PeersReplacesTheListSkippingBadEntriesWithOneLineForThem) {
  start_engine();
  // Two entries are bad, the one without a key and the bare 5, and share one log line. The third
  // entry has no kimlik: it is named by its address and gets no relay id, although it gives one.
  send(R"({"type":"peers","esler":[)"
       R"({"kimlik":"ali","ip":"127.0.0.1","port":40001,"anahtar":"@A","aktarma":"0011223344556677"},)"
       R"({"kimlik":"bozuk","ip":"127.0.0.1","port":40002,"aktarma":"8899aabbccddeeff"},)"
       R"({"ip":"127.0.0.1","port":40003,"anahtar":"@B","aktarma":"8899aabbccddeeff"},)"
       R"(5]})");
  EXPECT_EQ(peers(), (std::vector<PeerRow>{
                         {"ali", "127.0.0.1:40001", kKeyA, relay_id("0011223344556677"), 1.0f, 0.0f},
                         {"127.0.0.1:40003", "127.0.0.1:40003", kKeyB, std::nullopt, 1.0f, 0.0f},
                     }));
  EXPECT_EQ(log_lines(), std::vector<std::string>{"[WS] 2 es anahtarsiz ya da bozuk geldi; eklenmedi."});

  // "veli" is listed first but "ali" stays in front, because a peer already in the table keeps its
  // position and new ones follow. "ali" loses its relay id, as the new list gives none, and the
  // peer named by its address is gone.
  send(R"({"type":"peers","esler":[{"kimlik":"veli","ip":"127.0.0.1","port":40004,"anahtar":"@B"},)"
       R"({"kimlik":"ali","ip":"127.0.0.1","port":40001,"anahtar":"@A"}]})");
  EXPECT_EQ(peers(), (std::vector<PeerRow>{
                         {"ali", "127.0.0.1:40001", kKeyA, std::nullopt, 1.0f, 0.0f},
                         {"veli", "127.0.0.1:40004", kKeyB, std::nullopt, 1.0f, 0.0f},
                     }));

  // A missing list or one that is no array counts as an empty list, not as a bad message. The
  // table is filled before each, so that the emptying is seen.
  for (const char* emptying : {R"({"type":"peers","esler":{"kimlik":"ali"}})", R"({"type":"peers"})"}) {
    SCOPED_TRACE(emptying);
    send(R"({"type":"peers","esler":[{"kimlik":"ali","ip":"127.0.0.1","port":40001,"anahtar":"@A"}]})");
    ASSERT_EQ(kimliks(), std::vector<std::string>{"ali"});
    send(emptying);
    EXPECT_TRUE(peers().empty());
  }
  // Still just the line from the first list: emptying the table logs nothing.
  EXPECT_EQ(log_lines().size(), 1u);
}

// The table holds as many peers as the engine plays, whatever a message lists or adds: the first
// of a list in its order, with one line for the rest.
// The latency estimate of a peer's row waits for both hosts' blocks: ours (the endpoint's host
// announced 10 ms) and the peer's as its entry told it, kept up to date by later lists.
TEST_F(Dispatch, APeersHostBlockGoesIntoItsRowsLatencyWithOurs) {
  // 480 frames at 48 kHz are the 10 ms of our side. With the 5.333 ms of "ali" that makes 15.333,
  // while "veli", whose block is unknown, shows our 10 alone.
  start_engine();
  auto endpoint = engine->create_audio_endpoint(48000, 480, 2).value();
  const auto blocks = [&] {
    std::map<std::string, float> out;
    for (const PeerStatus& row : engine->peer_status())
      out[row.kimlik] = row.blocks_ms;
    return out;
  };
  send(
      R"({"type":"peers","esler":[{"kimlik":"ali","ip":"127.0.0.1","port":40001,"anahtar":"@A","blok_us":5333},)"
      R"({"kimlik":"veli","ip":"127.0.0.1","port":40002,"anahtar":"@B"}]})");
  EXPECT_EQ(blocks(), (std::map<std::string, float>{{"ali", 15.333f}, {"veli", 10.0f}}));
  // Leaving "blok_us" out clears the earlier value, so "ali" falls back to 10, and "veli" now has
  // 10 + 2.667.
  send(R"({"type":"peers","esler":[{"kimlik":"ali","ip":"127.0.0.1","port":40001,"anahtar":"@A"},)"
       R"({"kimlik":"veli","ip":"127.0.0.1","port":40002,"anahtar":"@B","blok_us":2667}]})");
  EXPECT_EQ(blocks(), (std::map<std::string, float>{{"ali", 10.0f}, {"veli", 12.667f}}));
}

// `cikis` counts the outputs from 1: a peer gets the one it asks for when free, else the lowest free;
// set_peer_output moves one peer to a free one. Anything but an integer 1 .. 16 asks for none.
TEST_F(Dispatch, PeersAndSetPeerOutputAskForTheOutputBus) {
  start_engine();
  // Places count from 0 inside the engine; one is added here to compare with the numbers in the
  // messages.
  const auto places = [&] {
    std::map<std::string, unsigned> out;
    for (const PeerStatus& row : engine->peer_status())
      out[row.kimlik] = row.place + 1u;
    return out;
  };
  // "a" takes 3, so "b" falls back to the lowest free output, 1. 17, 0 and the string "9" ask for
  // nothing, so "c", "d" and "e" get 2, 4 and 5, passing over the taken 3. "f" gets the 16 it asks
  // for.
  send(R"({"type":"peers","esler":[)"
       R"({"kimlik":"a","ip":"127.0.0.1","port":40001,"anahtar":"@A","cikis":3},)"
       R"({"kimlik":"b","ip":"127.0.0.1","port":40002,"anahtar":"@B","cikis":3},)"
       R"({"kimlik":"c","ip":"127.0.0.1","port":40003,"anahtar":"@C","cikis":17},)"
       R"({"kimlik":"d","ip":"127.0.0.1","port":40004,"anahtar":")" +
       nth_key(3) +
       R"(","cikis":0},)"
       R"({"kimlik":"e","ip":"127.0.0.1","port":40005,"anahtar":")" +
       nth_key(4) +
       R"(","cikis":"9"},)"
       R"({"kimlik":"f","ip":"127.0.0.1","port":40006,"anahtar":")" +
       nth_key(5) + R"(","cikis":16}]})");
  EXPECT_EQ(places(),
            (std::map<std::string, unsigned>{{"a", 3}, {"b", 1}, {"c", 2}, {"d", 4}, {"e", 5}, {"f", 16}}));

  // The rows build on each other. "b" moves to 9; then 16 is refused as "f" has it, 2.5 as it is
  // no integer, and a request that names no peer moves nobody. The last list leaves "a" alone, and
  // since 1 is free by then it moves there from 3.
  const struct {
    const char* message;
    std::map<std::string, unsigned> after;
  } cases[] = {
      {R"({"type":"set_peer_output","kimlik":"b","cikis":9})",
       {{"a", 3}, {"b", 9}, {"c", 2}, {"d", 4}, {"e", 5}, {"f", 16}}},
      {R"({"type":"set_peer_output","kimlik":"b","cikis":16})",
       {{"a", 3}, {"b", 9}, {"c", 2}, {"d", 4}, {"e", 5}, {"f", 16}}},
      {R"({"type":"set_peer_output","kimlik":"b","cikis":2.5})",
       {{"a", 3}, {"b", 9}, {"c", 2}, {"d", 4}, {"e", 5}, {"f", 16}}},
      {R"({"type":"set_peer_output","cikis":1})",
       {{"a", 3}, {"b", 9}, {"c", 2}, {"d", 4}, {"e", 5}, {"f", 16}}},
      {R"({"type":"peers","esler":[{"kimlik":"a","ip":"127.0.0.1","port":40001,"anahtar":"@A","cikis":1}]})",
       {{"a", 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    send(c.message);
    EXPECT_EQ(places(), c.after);
  }
}

TEST_F(Dispatch, TheTableHoldsAtMostSixteenPeers) {
  start_engine();
  // Peer i has its own name and port. The keys repeat after 200 entries, which does no harm here,
  // as the 16 that are kept all differ.
  const auto entry = [](int i) {
    return R"({"kimlik":"p)" + std::to_string(i) + R"(","ip":"127.0.0.1","port":)" +
           std::to_string(41000 + i) + R"(,"anahtar":")" + nth_key(i) + R"("})";
  };
  std::string list;
  for (int i = 0; i < 9500; ++i)
    list += (i ? "," : "") + entry(i);
  // Of 9500 entries the first 16 are kept and 9484 are counted in the log line.
  send(R"({"type":"peers","esler":[)" + list + "]}");
  std::vector<std::string> first;
  for (int i = 0; i < 16; ++i)
    first.push_back("p" + std::to_string(i));
  EXPECT_EQ(kimliks(), first);
  EXPECT_EQ(log_lines(), std::vector<std::string>{"[WS] es listesi 16 esi asiyor; 9484 es eklenmedi."});

  // substr(1) drops the entry's opening brace, so its fields carry on the object that the type
  // began. A full table turns away each of these 24 new peers.
  for (int i = 16; i < 40; ++i)
    send(R"({"type":"connect_peer",)" + entry(i).substr(1));
  EXPECT_EQ(kimliks(), first);
  send(R"({"type":"connect_peer",)" + entry(3).substr(1));  // one it has can still change
  EXPECT_EQ(kimliks(), first);
}

TEST_F(Dispatch, PeersSetsARelayIdOnlyFromEightBytesOfHex) {
  start_engine();
  // White space around the hex is ignored and upper case is taken. Seven or nine bytes, an odd
  // number of digits, other characters, an empty text and a bare number all leave the peer without
  // a relay id, but still in the table.
  const struct {
    const char* aktarma;  // JSON text of the value; nullptr: no key
    std::optional<RelayId> id;
  } cases[] = {
      {R"("8899aabbccddeeff")", relay_id("8899aabbccddeeff")},
      {R"("8899aabbccddeeff\n")", relay_id("8899aabbccddeeff")},
      {R"(" \t8899AABBCCDDEEFF ")", relay_id("8899aabbccddeeff")},
      {R"("8899aabbccddee")", std::nullopt},
      {R"("8899aabbccddeeff00")", std::nullopt},
      {R"("8899aabbccddeezz")", std::nullopt},
      {R"("8899aabbccddeef")", std::nullopt},
      {R"("")", std::nullopt},
      {"8899", std::nullopt},
      {nullptr, std::nullopt},
  };
  // Builds the same peers in both rounds, with one valid relay id for all at first and then each
  // row's own value. The rows have to stay within the 16 peers a table holds, or the later ones
  // would be missing.
  const auto message = [&](bool with_cases) {
    std::string text = R"({"type":"peers","esler":[)";
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      text += (i ? "," : "") + std::string(R"({"kimlik":"p)") + std::to_string(i) +
              R"(","ip":"127.0.0.1","port":)" + std::to_string(40001 + i) + R"(,"anahtar":")" +
              nth_key(static_cast<int>(i)) + R"(")";
      const char* aktarma = with_cases ? cases[i].aktarma : R"("0011223344556677")";
      if (aktarma) text += std::string(R"(,"aktarma":)") + aktarma;
      text += "}";
    }
    return text + "]}";
  };
  send(message(false));  // every peer starts with a relay id, so that "none" is seen to clear it
  for (const PeerRow& p : peers())
    ASSERT_EQ(p.relay_id, relay_id("0011223344556677"));
  send(message(true));
  // Updated peers keep their positions, so row i still belongs to case i.
  const auto rows = peers();
  ASSERT_EQ(rows.size(), std::size(cases));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(cases[i].aktarma ? cases[i].aktarma : "no aktarma");
    EXPECT_EQ(rows[i].relay_id, cases[i].id);
  }
}

TEST_F(Dispatch, AktariciSetsTheRelayOrTurnsItOff) {
  start_engine();
  const char* on = R"({"type":"aktarici","adres":"127.0.0.1:7000","bilet":"abcd"})";
  // The ticket decides first: when it is missing, empty, no string or bad hex, the address is
  // dropped with it. With a good ticket and a bad address the ticket is kept and the address is
  // none. A host name is not taken as an address, nor is a port above 65535.
  const struct {
    const char* fields;
    const char* address;
    const char* ticket;
  } cases[] = {
      {R"("adres":"127.0.0.1:7001","bilet":"0102")", "127.0.0.1:7001", "0102"},
      {R"("adres":"127.0.0.1:7001","bilet":" 0A0b\n")", "127.0.0.1:7001", "0a0b"},
      {R"("adres":"127.0.0.1:7001","bilet":"")", "none", ""},
      {R"("adres":"127.0.0.1:7001","bilet":"abc")", "none", ""},
      {R"("adres":"127.0.0.1:7001","bilet":"zz")", "none", ""},
      {R"("adres":"127.0.0.1:7001","bilet":12)", "none", ""},
      {R"("adres":"127.0.0.1:7001")", "none", ""},
      {R"("adres":"relay.example:7001","bilet":"0102")", "none", "0102"},
      {R"("adres":"127.0.0.1:70001","bilet":"0102")", "none", "0102"},
      {R"("adres":7001,"bilet":"0102")", "none", "0102"},
      {R"("bilet":"0102")", "none", "0102"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fields);
    // Each row starts from a relay that is set, so a cleared address or ticket is a change and not
    // a leftover.
    send(on);
    ASSERT_EQ(relay(), (std::pair{std::string("127.0.0.1:7000"), test::from_hex("abcd")}));
    send(std::string(R"({"type":"aktarici",)") + c.fields + "}");
    EXPECT_EQ(relay(), (std::pair{std::string(c.address), test::from_hex(c.ticket)}));
  }
  EXPECT_TRUE(log_lines().empty());
}

TEST_F(Dispatch, ConnectPeerAddsOrUpdatesOnePeerAndLogsABadOne) {
  start_engine();
  // The second message has no kimlik and is named by its address. The third names "ali" again: it
  // keeps its position and gets the new address and key, and its relay id is cleared because the
  // message gives none.
  send(R"({"type":"connect_peer","kimlik":"ali","ip":"127.0.0.1","port":40001,"anahtar":"@A",)"
       R"("aktarma":"0011223344556677"})");
  send(R"({"type":"connect_peer","ip":"127.0.0.1","port":40002,"anahtar":"@B"})");
  send(R"({"type":"connect_peer","kimlik":"ali","ip":"127.0.0.1","port":40005,"anahtar":")" + nth_key(1) +
       R"("})");
  const std::vector<PeerRow> expected = {
      {"ali", "127.0.0.1:40005", nth_key(1), std::nullopt, 1.0f, 0.0f},
      {"127.0.0.1:40002", "127.0.0.1:40002", kKeyB, std::nullopt, 1.0f, 0.0f},
  };
  EXPECT_EQ(peers(), expected);
  EXPECT_TRUE(log_lines().empty());

  // One has a port that is no integer and the other no key. Each leaves a line, and the bad update
  // for "ali" does not disturb the entry it has.
  send(R"({"type":"connect_peer","kimlik":"ali","ip":"127.0.0.1","port":40001.0,"anahtar":"@A"})");
  send(R"({"type":"connect_peer","kimlik":"veli","ip":"127.0.0.1","port":40003})");
  EXPECT_EQ(peers(), expected);
  EXPECT_EQ(log_lines(),
            (std::vector<std::string>(2, "[WS] connect_peer anahtarsiz ya da bozuk geldi; baglanilmadi.")));
}

TEST_F(Dispatch, DisconnectPeerRemovesOneOrAllWithALine) {
  start_engine();
  const char* three = R"({"type":"peers","esler":[)"
                      R"({"kimlik":"a","ip":"127.0.0.1","port":40001,"anahtar":"@A"},)"
                      R"({"kimlik":"b","ip":"127.0.0.1","port":40002,"anahtar":"@B"},)"
                      R"({"kimlik":"c","ip":"127.0.0.1","port":40003,"anahtar":"@C"}]})";
  send(three);
  // Removing one peer by name, or naming one that is not there, writes nothing to the log.
  send(R"({"type":"disconnect_peer","kimlik":"b"})");
  EXPECT_EQ(kimliks(), (std::vector<std::string>{"a", "c"}));
  send(R"({"type":"disconnect_peer","kimlik":"nobody"})");
  EXPECT_EQ(kimliks(), (std::vector<std::string>{"a", "c"}));
  EXPECT_TRUE(log_lines().empty());

  std::vector<std::string> expected_lines;
  // A kimlik that is missing or no string means all peers, and that does write a line. The list is
  // sent again each time so that there is something to remove.
  for (const char* all : {R"({"type":"disconnect_peer"})", R"({"type":"disconnect_peer","kimlik":5})"}) {
    SCOPED_TRACE(all);
    send(three);
    send(all);
    EXPECT_TRUE(kimliks().empty());
    expected_lines.push_back("[WS] Esler birakiliyor (ses kanalindan ayrilindi)");
    EXPECT_EQ(log_lines(), expected_lines);
  }
}

TEST_F(Dispatch, SetPeerOutputLimitsGainAndPanForOnePeerOrAllAndLaterOnes) {
  start_engine();
  send(R"({"type":"peers","esler":[{"kimlik":"a","ip":"127.0.0.1","port":40001,"anahtar":"@A"},)"
       R"({"kimlik":"b","ip":"127.0.0.1","port":40002,"anahtar":"@B"}]})");
  // Without a kimlik the levels go to both peers and become the default for later ones, which is
  // why "c", connected afterwards, has them as well. The 9 is limited to 4 and the -3 to -1.
  send(R"({"type":"set_peer_output","gain":9,"pan":-3})");
  send(R"({"type":"connect_peer","kimlik":"c","ip":"127.0.0.1","port":40003,"anahtar":"@C"})");
  for (const PeerRow& p : peers()) {
    SCOPED_TRACE(p.kimlik);
    EXPECT_EQ(p.gain, 4.0f);
    EXPECT_EQ(p.pan, -1.0f);
  }

  // Gain is held within 0 and 4 and pan within -1 and 1, even for 1e300, which no float can hold.
  // A missing or wrongly typed value sets gain 1 and pan 0; it does not keep the level from the
  // row before.
  const struct {
    const char* fields;
    float gain, pan;
  } cases[] = {
      {R"(,"gain":2,"pan":0.5)", 2.0f, 0.5f},
      {R"(,"gain":0.1,"pan":-0.25)", 0.1f, -0.25f},
      {R"(,"gain":-1,"pan":1.5)", 0.0f, 1.0f},
      {R"(,"gain":1e300,"pan":-1e300)", 4.0f, -1.0f},
      {R"(,"gain":"2","pan":"x")", 1.0f, 0.0f},
      {R"(,"gain":true,"pan":null)", 1.0f, 0.0f},
      {"", 1.0f, 0.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fields);
    send(std::string(R"({"type":"set_peer_output","kimlik":"b")") + c.fields + "}");
    // Row 1 is "b", the one peer these messages name.
    const auto rows = peers();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1].gain, c.gain);
    EXPECT_EQ(rows[1].pan, c.pan);
    EXPECT_EQ(rows[0].gain, 4.0f);  // the others and the default keep their levels
    EXPECT_EQ(rows[2].gain, 4.0f);
  }
  // "d" comes last and still gets 4 and -1, so the levels sent for "b" alone did not change the
  // default.
  send(R"({"type":"connect_peer","kimlik":"d","ip":"127.0.0.1","port":40004,"anahtar":")" + nth_key(3) +
       R"("})");
  EXPECT_EQ(peers().back(), (PeerRow{"d", "127.0.0.1:40004", nth_key(3), std::nullopt, 4.0f, -1.0f}));
  EXPECT_TRUE(log_lines().empty());
}

TEST_F(Dispatch, SetLatencyModeTakesOnlyUnsignedIntegersUpToTwoAndLogsAChange) {
  start_engine();
  // Another instance's engine in the same process keeps its own mode throughout.
  const auto other = akis::ag::StreamEngine::start(nullptr, akis::ag::EngineSettings{}).value();
  // Set to 1 so that a mode shared between engines would show, as most cases end in another value.
  other->set_latency_mode(1);
  // Unsigned integers above 2 are limited to 2 before they are narrowed: 257 cut down to a byte
  // would be 1. 18446744073709551615 still fits 64 bits and gives 2, while 18446744073709551617
  // does not, is parsed as floating-point and gives 0 like the other values that are no unsigned
  // integer.
  const struct {
    const char* kip;  // JSON text of the value; nullptr: no key
    std::uint8_t mode;
  } cases[] = {
      {"7", 2},
      {"2", 2},
      {"1", 1},
      {"0", 0},
      {"1.0", 0},
      {"1e0", 0},
      {"-1", 0},
      {R"("2")", 0},
      {"true", 0},
      {nullptr, 0},
      {"18446744073709551615", 2},
      {"257", 2},
      {"18446744073709551617", 0},
  };
  const char* names[] = {"normal", "dusuk", "kalite"};
  std::vector<std::string> expected_lines;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kip ? c.kip : "no kip");
    engine->set_latency_mode(c.mode == 1 ? 2 : 1);  // a different mode before: every case shows a change
    send(c.kip ? std::string(R"({"type":"set_latency_mode","kip":)") + c.kip + "}"
               : std::string(R"({"type":"set_latency_mode"})"));
    EXPECT_EQ(engine->latency_mode(), c.mode);
    EXPECT_EQ(other->latency_mode(), 1);
    // The mode is the index into the names, so their order must follow the numbers.
    expected_lines.push_back(std::string("[WS] Gecikme kipi: ") + names[c.mode]);
  }
  // The same mode again changes nothing and says nothing.
  send(R"({"type":"set_latency_mode","kip":2})");
  send(R"({"type":"set_latency_mode","kip":2})");
  // One line for two messages: the last case left the mode at 0, so the first changes it and the
  // second finds it at 2 already.
  expected_lines.push_back("[WS] Gecikme kipi: kalite");
  EXPECT_EQ(log_lines(), expected_lines);
  EXPECT_EQ(other->latency_mode(), 1);
}

// The uncompressed mode: `acik` true turns it on, anything else off; a change is logged once.
TEST_F(Dispatch, SikistirmasizSwitchesTheEnginesUncompressedModeAndLogsAChange) {
  start_engine();
  // The rows build on each other from an engine that starts with the mode off.
  const struct {
    const char* message;
    bool on;
  } cases[] = {
      {R"({"type":"sikistirmasiz","acik":true})", true},   {R"({"type":"sikistirmasiz","acik":true})", true},
      {R"({"type":"sikistirmasiz","acik":false})", false}, {R"({"type":"sikistirmasiz","acik":1})", false},
      {R"({"type":"sikistirmasiz","acik":true})", true},   {R"({"type":"sikistirmasiz"})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    send(c.message);
    EXPECT_EQ(engine->uncompressed(), c.on);
  }
  // Six messages give four lines: the second repeats "on" and the fourth, with 1 in place of true,
  // repeats "off".
  EXPECT_EQ(log_lines(),
            (std::vector<std::string>{"[WS] Sikistirmasiz ses: acik", "[WS] Sikistirmasiz ses: kapali",
                                      "[WS] Sikistirmasiz ses: acik", "[WS] Sikistirmasiz ses: kapali"}));
}

}  // namespace
}  // namespace varnik::ws_streamer
