/*
 * Checks both directions of room traffic: a page's "oda" message turned into the engine's room
 * setting, and the engine's view of a room turned into the messages a page gets. The first two
 * tests start from one valid join and change a field at a time, so a different outcome can be put
 * down to that field. The last test builds a room of good, stale and false cards and compares the
 * complete text sent. Exact text works because nlohmann's default object writes its keys in sorted
 * order.
 */
#include "ws_streamer/room_message.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "platform/socket_address_text.hpp"
#include "sifre/identity.hpp"
#include "sifre/key_text.hpp"

namespace varnik::ws_streamer {
namespace {

using nlohmann::json;

// 32 bytes of 0x05 as base64url without padding.
const std::string kSecret = "BQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQU";

// Stands for what a running engine reports about itself. A default LocalUdpInfo, by contrast,
// serves below as the case without an engine.
LocalUdpInfo info() {
  LocalUdpInfo i;
  i.relay_id_text = "0102030405060708";
  sifre::Key key;
  key.fill(0x11);
  i.key_text = sifre::key_to_text(key);
  i.participant_id = "d4ffaeeac45aa418";  // the key's, as BLAKE2b-256 gives it
  i.lan_address = "192.168.1.20";
  i.external_address = platform::Ipv4Endpoint{{203, 0, 113, 7}, 40000};
  i.port = 50000;
  i.block_us = 2667;
  return i;
}

// The participant id here differs on purpose from the one in info(), so the card shows which of
// the two was used.
json join() {
  return {{"type", "oda"},
          {"aktarici", "127.0.0.1:4380"},
          {"bilet", "ABCD"},
          {"oda", kSecret},
          {"ad", "Ayşe"},
          {"uye", "00112233aabbccdd"},
          {"metronom", {{"bpm", 96}, {"olcu", 3}, {"baslangic", 1700000000000}, {"degisim", 1700000000500}}}};
}

std::string card_text(const akis::ag::RoomSetting& room) {
  return {room.card.begin(), room.card.end()};
}

TEST(RoomMessage, AJoinMakesOurCardFromTheEnginesFieldsAndTheMessage) {
  // The result is two-layered: an error refuses the message, while a success may hold a setting
  // (join) or be empty (leave). The third argument is the setting in force, whose card may be
  // kept, and the last is the time for a new card.
  const auto request = room_request(join(), info(), std::nullopt, 1700000001234);
  ASSERT_TRUE(request.ok()) << request.error();
  ASSERT_TRUE(request.value());
  const akis::ag::RoomSetting& room = *request.value();
  EXPECT_EQ(platform::to_text(room.relay), "127.0.0.1:4380");
  EXPECT_EQ(room.ticket, (std::vector<std::uint8_t>{0xab, 0xcd}));
  EXPECT_EQ(room.secret[0], 5);
  // The card's participant id is the engine's, not the one the page sent.
  EXPECT_EQ(
      card_text(room),
      R"({"ad":"Ayşe","aktarma":"0102030405060708","anahtar":")" + info().key_text +
          R"(","blok_us":2667,"local_ip":"192.168.1.20","metronom":{"baslangic":1700000000000,"bpm":96,"degisim":1700000000500,"olcu":3},"port":50000,"public_ip":"203.0.113.7","public_port":40000,"tel":2,"uye":"d4ffaeeac45aa418","v":1,"zaman":1700000001234})");

  // The same card later keeps its time; a new tempo, or another room, makes a new one.
  EXPECT_EQ(card_text(*room_request(join(), info(), room, 1700000009999).value()), card_text(room));
  // Only the tempo differs from the setting in force, so the new time in the card must come from
  // that change.
  json faster = join();
  faster["metronom"]["bpm"] = 140;
  EXPECT_NE(
      card_text(*room_request(faster, info(), room, 1700000009999).value()).find("\"zaman\":1700000009999"),
      std::string::npos);
  // The card's own fields stay the same here; only the relay's port moves from 4380 to 4381, and
  // that alone must give a new time.
  akis::ag::RoomSetting elsewhere = room;
  elsewhere.relay = platform::Ipv4Endpoint{{127, 0, 0, 1}, 4381};
  EXPECT_NE(card_text(*room_request(join(), info(), elsewhere, 1700000009999).value()).find("1700000009999"),
            std::string::npos);

  // Leaving; and a metronome that is not one is left out of the card rather than refusing the room.
  const auto leave = room_request(json{{"type", "oda"}, {"oda", nullptr}}, info(), room, 0);
  // A null secret means leaving: the request succeeds but holds no setting.
  ASSERT_TRUE(leave.ok());
  EXPECT_FALSE(leave.value());
  json odd = join();
  odd["metronom"]["bpm"] = 5000;
  EXPECT_EQ(card_text(*room_request(odd, info(), std::nullopt, 1).value()).find("metronom"),
            std::string::npos);
}

TEST(RoomMessage, RefusesWhatIsNotARoom) {
  // One field of a valid join to spoil. A null value removes the key altogether; any other value
  // replaces it.
  struct Case {
    const char* what;
    const char* key;
    json value;
  };
  // The 32-byte secret takes 43 base64url characters (256 bits at 6 each, rounded up). The 31-byte
  // one takes 42, so it is well-formed text of the wrong length.
  const Case cases[] = {
      {"no secret", "oda", json()},
      {"a secret of 31 bytes", "oda", "BQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQ"},
      {"a padded secret", "oda", kSecret + "="},
      {"a secret of another type", "oda", 5},
      {"no relay", "aktarici", json()},
      {"an IPv6 relay", "aktarici", "[::1]:4380"},
      {"port 0", "aktarici", "127.0.0.1:0"},
      {"no ticket", "bilet", json()},
      {"an empty ticket", "bilet", ""},
      {"a ticket that is not hex", "bilet", "xyz"},
      {"no participant id", "uye", json()},
      {"an upper-case participant id", "uye", "00112233AABBCCDD"},
      {"a name over 160 bytes", "ad", std::string(161, 'a')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    json message = join();
    if (c.value.is_null()) {
      message.erase(c.key);
    } else {
      message[c.key] = c.value;
    }
    const auto request = room_request(message, info(), std::nullopt, 1);
    EXPECT_FALSE(request.ok());
    if (!request.ok()) {
      // The padded case contains the whole secret, so an error quoting the bad value would be
      // caught here.
      EXPECT_EQ(request.error().find(kSecret), std::string::npos) << "the secret is never told back";
    }
  }
  // A name of control characters, each written as a six-byte escape: more than a card holds.
  json quotes = join();
  // At 160 bytes the name is not over the length limit, but written as escapes it takes 960 bytes,
  // so the size of the finished card has to be checked too.
  quotes["ad"] = std::string(160, '\x01');
  EXPECT_FALSE(room_request(quotes, info(), std::nullopt, 1).ok());
  EXPECT_FALSE(room_request(join(), LocalUdpInfo{}, std::nullopt, 1).ok()) << "no engine";
}

TEST(RoomMessage, MembersAreListedOnlyWithCardsOfTheirOwnId) {
  // The id is one byte repeated, so member 1 must carry "0101010101010101" as its "aktarma" to
  // count as its own card.
  const auto member = [](std::uint8_t id_byte, const std::string& card) {
    akis::ag::RoomMember m;
    m.id.fill(id_byte);
    m.card.assign(card.begin(), card.end());
    return m;
  };
  const std::string key = info().key_text;
  // A participant id is derived from the key, so a card can be checked against itself. Two keys
  // give two matching pairs here, and the false cards below mix them up.
  const std::string uye = sifre::participant_id_text(*sifre::key_from_text(key));
  sifre::Key own_key{};
  own_key.fill(0x22);
  const std::string own = sifre::key_to_text(own_key);
  const std::string own_uye = sifre::participant_id_text(own_key);
  akis::ag::RoomView view;
  view.joined = true;
  // Member 1 has no participant id and is still listed. Members 7 and 8 share one, and the later
  // "zaman" wins, 9 over 5. Member 6 has a valid id and key and is left out for its deeply nested
  // extra field.
  view.members = {
      member(1, R"({"ad":"B","aktarma":"0101010101010101","anahtar":")" + key + R"("})"),
      member(2, R"({"ad":"C","aktarma":"0101010101010101","anahtar":")" + key + R"("})"),  // B's id
      member(3, R"({"ad":"D","aktarma":"0303030303030303"})"),                             // no key
      member(4, "not json"), member(5, R"([1,2,3])"),
      member(6, R"({"a":{"b":{"c":{"d":{"e":1}}}},"aktarma":"0606060606060606","anahtar":")" + key + R"("})"),
      // One participant twice: before and after a restart.
      member(7,
             R"({"aktarma":"0707070707070707","anahtar":")" + key + R"(","uye":")" + uye + R"(","zaman":5})"),
      member(8,
             R"({"aktarma":"0808080808080808","anahtar":")" + key + R"(","uye":")" + uye + R"(","zaman":9})"),
      // Ours, from before we restarted.
      member(9, R"({"aktarma":"0909090909090909","anahtar":")" + own + R"(","uye":")" + own_uye +
                    R"(","zaman":1})"),
      // Someone else's participant id on a later card: it would take that strip. Refused.
      member(10, R"({"aktarma":"0a0a0a0a0a0a0a0a","anahtar":")" + own + R"(","uye":")" + uye +
                     R"(","zaman":99})"),
      member(11, R"({"aktarma":"0b0b0b0b0b0b0b0b","anahtar":")" + key + R"(","uye":")" + own_uye +
                     R"(","zaman":99})"),
      member(12, R"({"aktarma":"0c0c0c0c0c0c0c0c","anahtar":")" + key + R"(","uye":1})"),  // not an id at all
  };
  // Our present card has another relay id than member 9, so the old card can be known as ours only
  // by the participant id they share.
  const std::string ours = R"({"aktarma":"0c0c0c0c0c0c0c0c","uye":")" + own_uye + R"(","zaman":2})";
  view.own_card.assign(ours.begin(), ours.end());
  std::size_t refused = 0;
  EXPECT_EQ(room_members_message(view, &refused),
            R"({"type":"oda_uyeleri","uyeler":[{"ad":"B","aktarma":"0101010101010101","anahtar":")" + key +
                R"("},{"aktarma":"0808080808080808","anahtar":")" + key + R"(","uye":")" + uye +
                R"(","zaman":9}]})");
  // Members 10, 11 and 12 make up the count: each has a participant id that its key does not give.
  // Cards dropped for other reasons, such as the one that is not JSON, are not counted.
  EXPECT_EQ(refused, 3u);
  EXPECT_FALSE(room_full_message(view));
  view.full = akis::wire::RoomFullWhy::Rooms;
  EXPECT_EQ(room_full_message(view), R"({"neden":"odalar","type":"oda_dolu"})");
  view.full = akis::wire::RoomFullWhy::Members;
  EXPECT_EQ(room_full_message(view), R"({"neden":"uyeler","type":"oda_dolu"})");
  // A view with no room still gives a message with an empty list, not silence.
  EXPECT_EQ(room_members_message(akis::ag::RoomView{}), R"({"type":"oda_uyeleri","uyeler":[]})");
}

}  // namespace
}  // namespace varnik::ws_streamer
