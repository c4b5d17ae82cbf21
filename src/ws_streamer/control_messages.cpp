/*
 * Incoming text is checked against the limits, parsed to a JSON value and then either answered by
 * one of the small tests (page_visibility, is_session_message) or acted on by
 * dispatch_control_message, which writes the shared cells itself and leaves engine messages to one
 * handler each. In the other direction the message builders gather values into a JSON object and
 * pass it through to_json_text, so number format and key order are settled in one place. Nothing
 * is kept here between calls: the state lives in the control handles, the engine and the session
 * store. Fields of a wrong type or range are mostly replaced by a default or treated as missing,
 * so that a malformed message does not throw.
 */
#include "ws_streamer/control_messages.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>

#include "akis/wire/relay_id.hpp"
#include "common/json_limits.hpp"
#include "log/debug_log.hpp"
#include "platform/socket_address_text.hpp"
#include "sifre/identity.hpp"
#include "sifre/key_text.hpp"
#include "ws_streamer/json_fields.hpp"
#include "ws_streamer/metronome_message.hpp"
#include "ws_streamer/protocol_keys.hpp"

namespace varnik::ws_streamer {
namespace {

using nlohmann::json;

constexpr std::uint64_t kLinkGeneration = 2;  // the version character of the packet magic
// This is also the last index of kNames in apply_latency_mode. Raising it without adding a name
// there makes the log line read past the array.
constexpr std::uint64_t kMaxLatencyMode = 2;

// A peer's output bus as the page counts them, 1 .. kMaxPlayers, to the engine's place; none for
// anything else.
std::optional<std::uint8_t> place_field(const json& message) {
  const std::optional<std::uint64_t> cikis = unsigned_field(message, key::kCikis);
  // The range is checked on the 64-bit value before the subtraction and the narrowing, so 0 cannot
  // wrap to 255 and 257 cannot turn into place 0. An accepted 1 becomes place 0; udp_durum_message
  // adds the 1 back.
  if (!cikis || *cikis < 1 || *cikis > akis::ag::kMaxPlayers) return std::nullopt;
  return static_cast<std::uint8_t>(*cikis - 1);
}

// Widening a float to a double is exact, so the digits written later are those of the very value
// the engine held.
json widened(float value) {
  return json(static_cast<double>(value));
}

// nlohmann's objects are maps ordered by std::string comparison, which is byte order, and its
// dump writes strings, integers, booleans and null as wanted. Its float output (Grisu2) is not
// always the shortest round-trip text, so floats are written with std::to_chars, which is.
void append_json_text(std::string& text, const json& value) {
  // Calls itself once for each level of nesting and sets no depth limit, so it suits values built
  // by the program; incoming text has its depth checked before it is parsed.
  switch (value.type()) {
    case json::value_t::object: {
      text += '{';
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (it != value.begin()) text += ',';
        // The key is wrapped as a JSON string so that it takes the default branch below and gets
        // the same quoting, escaping and UTF-8 replacement as a string value.
        append_json_text(text, json(it.key()));
        text += ':';
        append_json_text(text, it.value());
      }
      text += '}';
      return;
    }
    case json::value_t::array: {
      text += '[';
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (it != value.begin()) text += ',';
        append_json_text(text, *it);
      }
      text += ']';
      return;
    }
    case json::value_t::number_float: {
      const double number = value.get<double>();
      // std::to_chars would write "inf" or "nan" here, which are not JSON and would make the whole
      // message unreadable to the page.
      if (!std::isfinite(number)) {
        text += "null";
        return;
      }
      char digits[32];  // the longest shortest form of a double has 24 characters
      const auto end = std::to_chars(std::begin(digits), std::end(digits), number).ptr;
      text.append(digits, end);
      return;
    }
    default:
      // An indent of -1 gives compact text. The replace handler matters: with the default strict
      // one, dump throws on a string that is not valid UTF-8, such as an odd host name.
      text += value.dump(-1, ' ', false, json::error_handler_t::replace);
      return;
  }
}

// Turns a flag cell to `on` and logs "{what} acildi" or "{what} kapandi" when that changed it.
void switch_tap(std::atomic<bool>& flag, bool on, std::string_view what) {
  // The exchange sets the flag and tells its old value in one step, so when two connections ask
  // for the same state at once only one of them logs the change.
  if (flag.exchange(on) == on) return;
  log::debug_log().ws(std::string(what) + (on ? " acildi" : " kapandi"));
}

// Works in two passes: the first builds the whole peer table and hands it over at once, the second
// gives out relay ids by kimlik, once the peers they belong to have been set.
void apply_peers(akis::ag::StreamEngine& engine, const json& message) {
  const json* esler = field(message, key::kEsler);
  // A missing list and one that is not an array count alike as empty, so such a message still
  // clears the table below.
  if (esler && !esler->is_array()) esler = nullptr;

  // The table holds as many peers as the engine plays: the first of the list, in its order. The
  // rest, and the malformed entries, get one line each kind, however long the list.
  std::vector<akis::ag::PeerSpec> peers;
  std::size_t malformed = 0, beyond = 0;
  if (esler) {
    for (const json& entry : *esler) {
      if (auto peer = parse_peer_entry(entry)) {
        // A repeated kimlik needs no new place, so it is passed on even when the table is full;
        // only a new one is then counted as beyond. The vector can therefore be longer than
        // kMaxPeers, but it never names more than kMaxPeers different peers.
        const bool known = std::any_of(peers.begin(), peers.end(),
                                       [&](const akis::ag::PeerSpec& p) { return p.kimlik == peer->kimlik; });
        if (known || peers.size() < akis::ag::kMaxPeers) {
          peers.push_back(std::move(*peer));
        } else {
          ++beyond;
        }
      } else {
        ++malformed;
      }
    }
  }
  if (malformed == 1) log::debug_log().ws("es anahtarsiz ya da bozuk geldi; eklenmedi.");
  if (malformed > 1)
    log::debug_log().ws(std::to_string(malformed) + " es anahtarsiz ya da bozuk geldi; eklenmedi.");
  if (beyond > 0)
    log::debug_log().ws("es listesi " + std::to_string(akis::ag::kMaxPeers) + " esi asiyor; " +
                        std::to_string(beyond) + " es eklenmedi.");
  engine.set_peers(peers);  // an empty list removes every peer
  if (!esler) return;

  for (const json& entry : *esler) {
    const std::string* kimlik = string_field(entry, key::kKimlik);
    if (!kimlik) continue;
    const std::string* aktarma = string_field(entry, key::kAktarma);
    // An entry without a relay id is passed on as none instead of being skipped, so the engine is
    // told of the absence too.
    engine.set_peer_relay_id(*kimlik, aktarma ? akis::wire::relay_id_from_text(*aktarma) : std::nullopt);
  }
}

// Address and ticket are taken from one message and set in one call, so the engine is not given a
// new address with an old ticket.
void apply_relay(akis::ag::StreamEngine& engine, const json& message) {
  const std::string* adres = string_field(message, key::kAdres);
  std::optional<platform::SocketAddress> address =
      adres ? platform::parse_socket_address(*adres) : std::nullopt;
  const std::string* bilet = string_field(message, key::kBilet);
  std::optional<std::vector<std::uint8_t>> ticket =
      bilet ? akis::wire::decode_hex_text(*bilet) : std::nullopt;
  // An address is of no use without a ticket: when the ticket is missing, not hex or empty, the
  // engine is told of no relay at all.
  if (!ticket || ticket->empty()) address.reset();
  engine.set_relay(address, ticket ? *ticket : std::vector<std::uint8_t>{});
}

// The message is itself the peer entry, with its fields at the top level. Unlike apply_peers this
// leaves the other peers alone and does not read a relay id.
void connect_peer(akis::ag::StreamEngine& engine, const json& message) {
  if (auto peer = parse_peer_entry(message)) {
    engine.add_or_update_peer(*peer);
  } else {
    log::debug_log().ws("connect_peer anahtarsiz ya da bozuk geldi; baglanilmadi.");
  }
}

// One peer goes when the message names it. Without a kimlik, or with one that is not a string, the
// message means leaving the channel and every peer goes.
void disconnect_peer(akis::ag::StreamEngine& engine, const json& message) {
  if (const std::string* kimlik = string_field(message, key::kKimlik)) {
    engine.remove_peer(*kimlik);
    return;
  }
  log::debug_log().ws("Esler birakiliyor (ses kanalindan ayrilindi)");
  engine.remove_all_peers();
}

// Gain and pan are set together on each message: one that is left out goes back to 1.0 or 0.0, it
// does not keep its former value. The place differs, as it changes only when the message has both
// a kimlik and a valid output.
void set_peer_output(akis::ag::StreamEngine& engine, const json& message) {
  // Clamped before narrowing, which gives the same as narrowing first (out-of-range values become
  // infinities) without converting a double that no float can hold.
  const float gain = static_cast<float>(std::clamp(number_field(message, key::kGain).value_or(1.0), 0.0,
                                                   static_cast<double>(akis::ag::kMaxPeerGain)));
  const float pan = static_cast<float>(std::clamp(number_field(message, key::kPan).value_or(0.0), -1.0, 1.0));
  const std::string* kimlik = string_field(message, key::kKimlik);
  engine.set_output(kimlik ? std::optional<std::string>(*kimlik) : std::nullopt, gain, pan);
  const std::optional<std::uint8_t> place = place_field(message);
  if (kimlik && place) engine.move_peer(*kimlik, *place);
}

// The mode is the engine's own; like the other engine messages it is taken only while there is an
// engine. A change is logged, so that what the players do can be read against the mode they had.
void apply_latency_mode(akis::ag::StreamEngine& engine, const json& message) {
  static constexpr const char* kNames[] = {"normal", "dusuk", "kalite"};
  // Limited while still 64 bits wide: 256 becomes mode 2, where narrowing first would have made it
  // 0. The limit also keeps the index into kNames in range.
  const auto mode =
      static_cast<std::uint8_t>(std::min(unsigned_field(message, key::kKip).value_or(0), kMaxLatencyMode));
  // The call gives back the mode there was before, so a repeated choice leaves no line in the log.
  if (engine.set_latency_mode(mode) != mode)
    log::debug_log().ws(std::string("Gecikme kipi: ") + kNames[mode]);
}

void apply_uncompressed(akis::ag::StreamEngine& engine, const json& message) {
  const bool on = bool_field(message, key::kAcik).value_or(false);
  // The page may send the state it already has; returning here spares the engine the call and the
  // log a line.
  if (engine.uncompressed() == on) return;
  engine.set_uncompressed(on);
  log::debug_log().ws(std::string("Sikistirmasiz ses: ") + (on ? "acik" : "kapali"));
}

}  // namespace

bool within_message_limits(std::string_view text) noexcept {
  return common::within_json_limits(text, kMaxMessageDepth, kMaxMessageValues);
}

// The limits come first because the parser would otherwise build the whole tree before its size
// was known. Text over the limits and text that is not JSON give the same discarded value, so
// callers need one test; client_session checks the limits itself beforehand only to log that case.
json parse_control_message(std::string_view text) {
  if (!within_message_limits(text)) return json(json::value_t::discarded);
  return json::parse(text, nullptr, /*allow_exceptions=*/false);
}

std::string to_json_text(const json& value) {
  std::string text;
  append_json_text(text, value);
  return text;
}

// Each value comes from its own call, so this is not a snapshot taken at one moment. When
// discovery finds other addresses, the status ticker sends pages a new hello.
LocalUdpInfo local_udp_info(const akis::ag::StreamEngine& engine) {
  LocalUdpInfo info;
  info.relay_id_text = engine.relay_id_text();
  info.key_text = engine.local_key_text();
  info.participant_id = engine.participant_id_text();
  info.fresh_identity = engine.identity_is_fresh();
  info.lan_address = engine.lan_address();
  info.external_address = engine.external_address();
  info.port = engine.local_port();
  info.block_us = engine.host_block_us();
  return info;
}

// What is unknown stays in the object as null, or 0 for the port and the block, so a reader finds
// the same keys each time.
json engine_fields(const LocalUdpInfo& info) {
  json fields = json::object();
  fields[key::kAktarma] = info.relay_id_text;
  fields[key::kAnahtar] = info.key_text;
  fields[key::kBlokUs] = info.block_us;
  fields[key::kLocalIp] = info.lan_address ? json(*info.lan_address) : json(nullptr);
  fields[key::kPort] = info.port;
  // The endpoint is wrapped as a SocketAddress to get the bare IP text; its port goes out on its
  // own below, as 0 when the address is null.
  fields[key::kPublicIp] = info.external_address
                               ? json(platform::ip_text(platform::SocketAddress{*info.external_address}))
                               : json(nullptr);
  fields[key::kPublicPort] = info.external_address ? info.external_address->port : std::uint16_t{0};
  fields[key::kTel] = kLinkGeneration;
  return fields;
}

// The pointer is used only during the call, so a caller may pass one from a temporary shared
// pointer, as client_session does.
std::string hello_message(const akis::ag::StreamEngine* engine, std::string_view daw) {
  if (!engine) {
    return to_json_text(
        json{{key::kDaw, std::string(daw)}, {key::kPort, 0u}, {key::kType, type::kLocalUdpInfo}});
  }
  return hello_message(local_udp_info(*engine), daw);
}

std::string hello_message(const LocalUdpInfo& info, std::string_view daw) {
  json hello = engine_fields(info);
  hello[key::kDaw] = std::string(daw);
  hello[key::kEslerPcm] = true;
  hello[key::kType] = type::kLocalUdpInfo;
  // Left out when empty, not sent as an empty string, so the page does not take "" for an id.
  if (!info.participant_id.empty()) hello[key::kUye] = info.participant_id;
  hello[key::kYeniKimlik] = info.fresh_identity;
  return to_json_text(hello);
}

std::string peer_level_message(float mix_peak) {
  // Only NaN is turned into 0 here. An infinite peak passes through and is written as null.
  const float peak = std::isnan(mix_peak) ? 0.0f : mix_peak;
  return to_json_text(json{{key::kPeak, widened(peak)}, {key::kType, type::kPeerLevel}});
}

std::string udp_durum_message(const std::vector<akis::ag::PeerStatus>& rows,
                              const akis::ag::MixReading& mix) {
  json esler = json::array();
  for (const akis::ag::PeerStatus& row : rows) {
    json r = json::object();
    r[key::kAktarmada] = row.via_relay;
    r[key::kAlinan] = row.received;
    r[key::kBosalma] = row.underruns;
    // The page counts outputs from 1 and the engine from 0: place 0 goes out as 1, the reverse of
    // place_field.
    r[key::kCikis] = row.place + 1;
    r[key::kEskiSurum] = row.older_version;
    r[key::kGecikmeMs] = widened(row.delay_ms + row.blocks_ms);
    r[key::kGizlenen] = row.concealed;
    r[key::kKayip] = row.lost;
    r[key::kKimlik] = row.kimlik;
    r[key::kKurtarilan] = row.restored;
    r[key::kRttMs] = widened(row.rtt_ms);
    // Null keeps "no value" apart from a silence of 0 ms.
    r[key::kSessizlikMs] = row.silence_ms ? json(*row.silence_ms) : json(nullptr);
    r[key::kSikistirmasiz] = row.uncompressed;
    r[key::kSikistirmasizRet] = row.uncompressed_refused;
    r[key::kTepe] = widened(row.peak);
    r[key::kTitremeMs] = widened(row.jitter_ms);
    r[key::kYeniSurum] = row.newer_version;
    esler.push_back(std::move(r));
  }
  // nlohmann makes an object of a braced list only when each element is a pair that starts with a
  // string; one element of another shape would turn the whole into an array.
  json karisim = {{key::kAzaltmaDb, widened(mix.reduction_db)},
                  {key::kKirpti, mix.clipped},
                  {key::kTepe, widened(mix.peak)}};
  return to_json_text(json{
      {key::kEsler, std::move(esler)}, {key::kKarisim, std::move(karisim)}, {key::kType, type::kUdpDurum}});
}

std::string aktarici_durum_message(const akis::ag::RelayHealth& health) {
  // Registering keeps this starting value. The switch has no default branch, so a compiler that
  // checks enum switches can point out a state added later.
  const char* state = durum::kKayitBekliyor;
  switch (health.state) {
    case akis::ag::RelayRegistration::Registering:
      break;
    case akis::ag::RelayRegistration::Registered:
      state = durum::kKayitli;
      break;
    case akis::ag::RelayRegistration::NoAnswer:
      state = durum::kYanitYok;
      break;
  }
  return to_json_text(
      json{{key::kAyarlanaliMs, health.since_set_ms},
           {key::kDurum, state},
           {key::kSonKayitMs, health.since_registered_ms ? json(*health.since_registered_ms) : json(nullptr)},
           {key::kType, type::kAktariciDurum}});
}

// The required fields are checked first, and any failure refuses the whole entry; the optional
// block and place are read last and cannot refuse it. Used both for the entries of a peer list and
// for a connect_peer message.
std::optional<akis::ag::PeerSpec> parse_peer_entry(const json& entry) {
  const std::string* ip = string_field(entry, key::kIp);
  const std::optional<std::uint64_t> port = unsigned_field(entry, key::kPort);
  if (!ip || !port) return std::nullopt;
  // The port is still 64 bits wide and is joined as text without narrowing, so 65537 cannot pass
  // as port 1; its range is left to the address parser.
  auto address = platform::parse_socket_address(*ip + ":" + std::to_string(*port));
  if (!address) return std::nullopt;
  const std::string* anahtar = string_field(entry, key::kAnahtar);
  if (!anahtar) return std::nullopt;
  const std::optional<sifre::Key> key = sifre::key_from_text(*anahtar);
  if (!key) return std::nullopt;
  // A participant id is the key's, or the entry claims someone else's place.
  const json* uye = field(entry, key::kUye);
  // The type test must stay in front: get_ref throws when the value is not a string. An entry with
  // no uye at all is accepted.
  if (uye && (!uye->is_string() || !sifre::participant_id_matches(uye->get_ref<const std::string&>(), *key)))
    return std::nullopt;

  akis::ag::PeerSpec spec;
  const std::string* kimlik = string_field(entry, key::kKimlik);
  spec.kimlik = kimlik ? *kimlik : platform::to_text(*address);  // inet_ntop writes RFC 5952 text
  spec.address = *address;
  spec.key = *key;
  const std::optional<std::uint64_t> block_us = unsigned_field(entry, key::kBlokUs);
  // Compared before narrowing, as 4294967776 would otherwise pass as 480. A value over the limit
  // leaves the field at its default and the peer is still accepted.
  if (block_us && *block_us <= akis::ag::kMaxHostBlockUs)
    spec.block_us = static_cast<std::uint32_t>(*block_us);
  spec.place = place_field(entry);
  return spec;
}

// Nothing means the message is of another type, which differs from false, a page out of sight.
// client_session relies on this to go on to its other tests.
std::optional<bool> page_visibility(const json& message) noexcept {
  const std::string* type = string_field(message, key::kType);
  if (!type || *type != type::kGorunur) return std::nullopt;
  return bool_field(message, key::kAcik).value_or(true);
}

bool is_session_message(const json& message) noexcept {
  const std::string* type = string_field(message, key::kType);
  return type && *type == type::kOturum;
}

// An empty result means the session was taken; a text is the reason, which client_session logs and
// sends back. The size is checked before the store is touched.
std::optional<std::string> take_session(instance::SessionStore& store, const json& message,
                                        std::size_t message_bytes, std::uint64_t source) {
  if (message_bytes > instance::kMaxSessionMessageBytes)
    return std::to_string(message_bytes) + " bayt; en fazla " +
           std::to_string(instance::kMaxSessionMessageBytes);
  const auto session = message.find(key::kOturum);
  if (session == message.end()) return std::string("\"oturum\" yok");
  // The source is stored with the session so that the status ticker can leave out the page it came
  // from.
  return store.take(*session, source);
}

std::string refusal_message(std::string_view type, std::string_view reason) {
  // The message's own type is "hata", so the type that was refused travels in a field of its own.
  return to_json_text(json{{key::kType, type::kHata}, {key::kMesaj, type}, {key::kNeden, reason}});
}

// The flag and metronome messages come first and return early, so they work with no engine running
// and are still in the cells when one starts. An unknown type is dropped without a log line.
void dispatch_control_message(const instance::ControlHandles& handles, const json& message) {
  const std::string* type = string_field(message, key::kType);
  if (!type) return;

  if (*type == type::kPcm) {
    switch_tap(*handles.input_tap_enabled, bool_field(message, key::kAcik).value_or(false),
               "webview PCM akisi");
    return;
  }
  if (*type == type::kEslerPcm) {
    switch_tap(*handles.output_tap_enabled, bool_field(message, key::kAcik).value_or(false),
               "eslerin PCM akisi");
    return;
  }
  if (*type == type::kGonder) {
    // A missing or malformed value counts as on here, while the two taps above count it as off: a
    // damaged message must not mute the player, nor start a stream nobody asked for.
    handles.send_enabled->exchange(bool_field(message, key::kAcik).value_or(true));
    return;
  }
  if (*type == type::kMetronom) {
    handles.metronome_settings->store(parse_metronome_settings(message));
    return;
  }

  // The handler is chosen before the engine is looked up, so an unknown type returns without
  // touching the engine slot.
  void (*action)(akis::ag::StreamEngine&, const json&) = nullptr;
  if (*type == type::kPeers) {
    action = &apply_peers;
  } else if (*type == type::kAktarici) {
    action = &apply_relay;
  } else if (*type == type::kConnectPeer) {
    action = &connect_peer;
  } else if (*type == type::kDisconnectPeer) {
    action = &disconnect_peer;
  } else if (*type == type::kSetPeerOutput) {
    action = &set_peer_output;
  } else if (*type == type::kSetLatencyMode) {
    action = &apply_latency_mode;
  } else if (*type == type::kSikistirmasiz) {
    action = &apply_uncompressed;
  } else {
    return;
  }
  // This shared pointer keeps the engine alive until the handler returns, even if the slot is
  // emptied or refilled meanwhile.
  const std::shared_ptr<akis::ag::StreamEngine> engine = instance::engine_of(*handles.engine_slot);
  if (!engine) return;
  action(*engine, message);
}

}  // namespace varnik::ws_streamer
