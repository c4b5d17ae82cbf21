#include "ws_streamer/session_engine.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <nlohmann/json.hpp>
#include <string>

#include "sifre/key_text.hpp"

namespace varnik::ws_streamer {
namespace {

using nlohmann::json;

constexpr std::int64_t kNow = 1700000001234;

std::string key_text(std::uint8_t fill) {
  sifre::Key key;
  key.fill(fill);
  return sifre::key_to_text(key);
}

// A code as the page writes one: base64url, no padding, of the JSON.
std::string code(const json& value) {
  const std::string text = value.dump();
  std::string out(sodium_base64_ENCODED_LEN(text.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                    sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(out.find('\0'));
  return out;
}

LocalUdpInfo mine() {
  LocalUdpInfo i;
  i.relay_id_text = "00000000000000aa";
  i.key_text = key_text(0xaa);
  i.lan_address = "192.168.1.20";
  i.external_address = platform::Ipv4Endpoint{{203, 0, 113, 7}, 40000};
  i.port = 50000;
  return i;
}

// An invite code's fields (or a room card's) of a peer whose relay id ends in `n`.
json invite(char n, json local_ip = "10.0.0.5", json public_ip = "198.51.100.9", int public_port = 41000) {
  return {{"v", 1},
          {"ad", std::string("Es ") + n},
          {"anahtar", key_text(static_cast<std::uint8_t>(n))},
          {"aktarma", std::string("000000000000000") + n},
          {"public_ip", std::move(public_ip)},
          {"public_port", public_port},
          {"local_ip", std::move(local_ip)},
          {"port", 51000}};
}

json with_block(json fields, int blok_us) {
  fields["blok_us"] = blok_us;
  return fields;
}

// A peers entry asking for the output bus the peer had (1 ... 16); one out of range asks for none.
json with_bus(json fields, int cikis) {
  fields["cikis"] = cikis;
  return fields;
}

json saved_peer(char n, json mix = json::object()) {
  json peer = {{"kimlik", std::string("000000000000000") + n}, {"ad", std::string("Es ") + n}};
  peer.update(mix);
  return peer;
}

json peer_entry(char n, const std::string& ip, int port) {
  return {{"kimlik", std::string("000000000000000") + n},
          {"ip", ip},
          {"port", port},
          {"anahtar", key_text(static_cast<std::uint8_t>(n))},
          {"aktarma", std::string("000000000000000") + n}};
}

json output(char n, double gain, double pan = 0.0) {
  return {{"type", "set_peer_output"},
          {"kimlik", std::string("000000000000000") + n},
          {"gain", gain},
          {"pan", pan}};
}

// The session and the cards as the instance has them: read from text.
json as_read(const json& value) {
  return json::parse(value.dump());
}

std::vector<json> messages(const json& session, const std::optional<json>& cards = std::nullopt,
                           bool peers_only = false) {
  return session_messages(as_read(session), mine(),
                          cards ? std::optional<json>(as_read(*cards)) : std::nullopt, peers_only, kNow);
}

// A project's whole session, as the page saves it, asks the engine what the page would: its
// switch, mode, metronome and relay, every peer whose code it keeps at the address a page picks,
// and each one's output with mute and solo applied, with the host block its code tells (one out of
// bounds is unknown). Peers without a code (another computer's project), or whose code names
// another relay id, are left out.
TEST(SessionEngine, ASavedSessionAsksTheEngineWhatThePageWould) {
  const json session = {
      {"acik",
       {{"ad", "Ayse"},
        {"uye", "0011223344556677"},
        {"gecikme_kipi", 2},
        {"gonder", false},
        {"ana_seviye", -6.5},
        {"sinirlayici", false},
        {"sikistirmasiz", true},
        {"metronom",
         {{"acik", true},
          {"bpm", 96},
          {"olcu", 3},
          {"ses", 1.2},
          {"kayma", -5},
          {"baslangic", 1700000000000},
          {"degisim", 7}}},
        {"aktarici", {{"adres", " 127.0.0.1:4380 "}}},
        {"esler",
         {saved_peer('1', {{"gain", 0.5}, {"pan", -0.25}, {"solo", true}, {"cikis", 3}}),
          saved_peer('2', {{"gain", 2}, {"cikis", 17}}), saved_peer('3', {{"mute", true}, {"solo", true}}),
          saved_peer('4'), saved_peer('5')}}}},
      {"gizli",
       {{"bilet", "abcd"},
        {"davetler",
         {{"0000000000000001", code(invite('1'))},
          {"0000000000000002", code(with_block(invite('2', "192.168.1.44", "203.0.113.7"), 2667))},
          {"0000000000000003", code(invite('3', "192.168.1.20", "203.0.113.7"))},
          {"0000000000000004", code(with_block(invite('4'), 0))},
          {"0000000000000005", code(invite('6'))}}}}}};
  const std::vector<json> expected = {
      {{"type", "gonder"}, {"acik", false}},
      {{"type", "set_latency_mode"}, {"kip", 2}},
      {{"type", "sikistirmasiz"}, {"acik", true}},
      {{"type", "metronom"},
       {"acik", true},
       {"bpm", 96.0},
       {"olcu", 3.0},
       {"baslangic", 1700000000000.0},
       {"fark", 0},
       {"kayma", -5.0},
       {"ses", 1.2}},
      {{"type", "ana_seviye"}, {"db", -6.5}},
      {{"type", "sinirlayici"}, {"acik", false}},
      {{"type", "aktarici"}, {"adres", "127.0.0.1:4380"}, {"bilet", "abcd"}},
      {{"type", "peers"},
       {"esler",
        {with_bus(peer_entry('1', "198.51.100.9", 41000), 3),
         with_block(peer_entry('2', "192.168.1.44", 51000), 2667), peer_entry('3', "127.0.0.1", 51000),
         peer_entry('4', "198.51.100.9", 41000)}}},
      output('1', 0.5, -0.25),  // soloed
      output('2', 0.0),         // silenced by the solo
      output('3', 0.0),         // soloed but muted
      output('4', 0.0),         // its block unknown, silenced by the solo
  };
  EXPECT_EQ(json(messages(session)), json(expected));
}

// What is missing or malformed takes the page's defaults: sending on, mode 0, a metronome that is
// off with its grid on this second, no relay, no peers.
TEST(SessionEngine, AMalformedSessionGivesThePagesDefaults) {
  const json metronome_off = {{"type", "metronom"},           {"acik", false}, {"bpm", 120.0}, {"olcu", 4.0},
                              {"baslangic", 1700000001000.0}, {"fark", 0},     {"kayma", 0.0}, {"ses", 0.8}};
  const std::vector<json> defaults = {
      {{"type", "gonder"}, {"acik", true}},         {{"type", "set_latency_mode"}, {"kip", 0}},
      {{"type", "sikistirmasiz"}, {"acik", false}}, metronome_off,
      {{"type", "ana_seviye"}, {"db", 0.0}},        {{"type", "sinirlayici"}, {"acik", true}},
      {{"type", "peers"}, {"esler", json::array()}}};
  for (const json& session :
       {json(), json::object(), json{{"acik", 5}, {"gizli", "x"}},
        json{{"acik",
              {{"gecikme_kipi", 3},
               {"gonder", "no"},
               {"ana_seviye", 13},
               {"sinirlayici", "off"},
               {"metronom", {{"bpm", 900}, {"olcu", 2.5}, {"ses", -1}, {"baslangic", -4}}},
               {"aktarici", {{"adres", "127.0.0.1:4380"}}},
               {"esler", {saved_peer('1'), 5, saved_peer('2')}}}},
             {"gizli",
              {{"bilet", ""},
               {"oda", "bozuk"},
               {"davetler",
                {{"0000000000000001", "@@@"},
                 {"0000000000000002", code(json{{"v", 2}, {"aktarma", "0000000000000002"}})}}}}}}}) {
    SCOPED_TRACE(session.dump());
    EXPECT_EQ(json(messages(session)), json(defaults));
  }
}

// In a room the room sets the relay; its members come from the saved cards until the room has
// been read, then from the room: the newest card per participant, none of ours, none of a peer
// listed by invite code, each with the mix its participant had.
TEST(SessionEngine, ARoomsMembersArePeersAsTheRoomShowsThem) {
  const std::string secret(43, 'A');
  const json room_code = {{"v", 1}, {"aktarici", "127.0.0.1:4380"}, {"bilet", "ABCD"}, {"oda", secret}};
  const auto card = [](char n, const std::string& uye, std::uint64_t zaman) {
    json c = invite(n);
    c["uye"] = uye;
    c["zaman"] = zaman;
    return c;
  };
  const json session = {
      {"acik",
       {{"ad", "  Ay\x01se  "},
        {"uye", "0011223344556677"},
        {"metronom", {{"bpm", 100}, {"olcu", 4}, {"baslangic", 1700000000000}, {"degisim", 9}}},
        {"aktarici", {{"adres", "127.0.0.1:4380"}}},
        {"esler",
         {saved_peer('1'), saved_peer('2', {{"oda", true}, {"uye", "2222222222222222"}, {"gain", 3}}),
          saved_peer('3', {{"oda", true}, {"uye", "3333333333333333"}, {"mute", true}})}}}},
      {"gizli",
       {{"bilet", "abcd"},
        {"oda", code(room_code)},
        {"davetler",
         {{"0000000000000001", code(invite('1'))},
          {"0000000000000002", code(card('2', "2222222222222222", 5))},
          {"0000000000000003", code(card('3', "3333333333333333", 5))}}}}}};

  const auto got = messages(session);
  ASSERT_EQ(got.size(), 11u);
  EXPECT_EQ(
      got[6],
      (json{{"type", "oda"},
            {"aktarici", "127.0.0.1:4380"},
            {"bilet", "abcd"},
            {"oda", secret},
            {"ad", "Ay se"},
            {"uye", "0011223344556677"},
            {"metronom", {{"bpm", 100.0}, {"olcu", 4}, {"baslangic", 1700000000000.0}, {"degisim", 9.0}}}}));
  EXPECT_EQ(got[7]["esler"].size(), 3u) << "the saved members before the room is read";
  EXPECT_EQ(got[9], output('2', 3.0));
  EXPECT_EQ(got[10], output('3', 0.0));

  // The room now: member 2 restarted as 7 (a newer card of the same participant, its old one still
  // there), 3 went, 8 came, one card is the invite peer's and one has our key.
  const json cards = {card('2', "2222222222222222", 5), card('7', "2222222222222222", 6),
                      card('8', "8888888888888888", 6), card('1', "1111111111111111", 6)};
  json own_by_key = card('a', "aaaaaaaaaaaaaaaa", 1);
  own_by_key["anahtar"] = mine().key_text;
  json with_own = cards;
  with_own.push_back(own_by_key);
  const std::vector<json> expected = {
      {{"type", "peers"},
       {"esler",
        {peer_entry('1', "198.51.100.9", 41000), peer_entry('7', "198.51.100.9", 41000),
         peer_entry('8', "198.51.100.9", 41000)}}},
      output('1', 1.0),
      output('7', 3.0),  // the strip of its participant
      output('8', 1.0),
  };
  EXPECT_EQ(json(messages(session, with_own, /*peers_only=*/true)), json(expected));
}

// The address a page picks for a peer, from what each side knows of itself.
TEST(SessionEngine, EachPeerIsReachedAtTheAddressAPageWouldChoose) {
  const struct {
    const char* name;
    std::optional<std::string> my_lan;
    bool my_public;  // 203.0.113.7 known
    json their_lan, their_public;
    int their_public_port;
    std::string ip;
    int port;
  } cases[] = {
      {"same machine", "192.168.1.20", true, "192.168.1.20", "203.0.113.7", 41000, "127.0.0.1", 51000},
      {"same machine, nothing known", std::nullopt, false, nullptr, nullptr, 0, "127.0.0.1", 51000},
      {"behind our router", "192.168.1.20", true, "192.168.1.44", "203.0.113.7", 41000, "192.168.1.44",
       51000},
      {"elsewhere", "192.168.1.20", true, "10.0.0.5", "198.51.100.9", 41000, "198.51.100.9", 41000},
      {"only their public address, no port", "192.168.1.20", true, "10.0.0.5", "198.51.100.9", 0, "10.0.0.5",
       51000},
      {"only a LAN address, IPv6", "192.168.1.20", true, "fd00::5", nullptr, 0, "[fd00::5]", 51000},
      {"only public both, alike", std::nullopt, true, nullptr, "203.0.113.7", 41000, "203.0.113.7", 41000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LocalUdpInfo info = mine();
    info.lan_address = c.my_lan;
    if (!c.my_public) info.external_address.reset();
    const json session = {
        {"acik", {{"esler", {saved_peer('1')}}}},
        {"gizli",
         {{"davetler",
           {{"0000000000000001", code(invite('1', c.their_lan, c.their_public, c.their_public_port))}}}}}};
    const auto got = session_messages(as_read(session), info, std::nullopt, true, kNow);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0]["esler"][0]["ip"], c.ip);
    EXPECT_EQ(got[0]["esler"][0]["port"], c.port);
  }
}

}  // namespace
}  // namespace varnik::ws_streamer
