/*
 * Replays a saved session into the engine as the control messages a page would send. apply_session
 * takes the stored session and has session_messages build the list: settings first, then the room
 * or else the relay, and the peers last. It hands each message to take_room, take_mix_message or
 * the general dispatcher. Saved values are checked one by one and replaced by defaults, so a
 * damaged field does not lose the rest. refresh_room_card goes the other way: it rebuilds an `oda`
 * from the engine's present room so that take_room makes the card anew.
 */
#include "ws_streamer/session_engine.hpp"

#include <sodium.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "common/json_limits.hpp"
#include "common/text.hpp"
#include "log/debug_log.hpp"
#include "platform/clock.hpp"
#include "platform/socket_address_text.hpp"
#include "sifre/key_text.hpp"
#include "ws_streamer/json_fields.hpp"
#include "ws_streamer/mix_message.hpp"
#include "ws_streamer/protocol_keys.hpp"
#include "ws_streamer/room_message.hpp"

namespace varnik::ws_streamer {
namespace {

using nlohmann::json;

// The session's own keys (the page's session.js writes them).
constexpr const char* kPublic = "acik";
constexpr const char* kSecrets = "gizli";
constexpr const char* kLatencyMode = "gecikme_kipi";
constexpr const char* kSend = "gonder";
// An object in the secrets part that maps a peer's `kimlik` to its invite code.
constexpr const char* kInvites = "davetler";
constexpr const char* kMute = "mute";
constexpr const char* kSolo = "solo";
// The peers' master level (dB) as the page bounds it.
constexpr double kMinMasterDb = -60, kMaxMasterDb = 12;

// Codes as the page makes them: base64url of a JSON object of this version.
constexpr std::uint64_t kCodeVersion = 1;
constexpr std::size_t kMaxCodeLength = 2048;
constexpr std::size_t kMaxCodeDepth = 8;
constexpr std::size_t kMaxCodeValues = 64;
// A display name: 40 UTF-16 units, as the page cuts it; 4 bytes a unit at the most as written.
constexpr std::size_t kMaxNameUnits = 40;
constexpr std::size_t kMaxNameBytes = 4 * kMaxNameUnits;
constexpr double kMaxGain = 4.0;
constexpr std::uint64_t kMaxBlockUs = 1'000'000;  // a host block of a whole second at most
constexpr const char* kLoopback = "127.0.0.1";

// The page's defaults and bounds for a saved metronome.
constexpr double kDefaultBpm = 120, kMinBpm = 30, kMaxBpm = 300;
constexpr double kDefaultOlcu = 4;
constexpr std::uint64_t kMinOlcu = 1, kMaxOlcu = 12;
constexpr double kDefaultSes = 0.8, kMaxSes = 1.5;
constexpr double kMaxKayma = 1000;
// 2^53 - 1, up to which a double holds every whole number exactly.
constexpr double kMaxSafeInteger = 9007199254740991.0;

// Lives at namespace scope because object_field returns a reference to it when there is nothing
// better to return.
const json kNoObject = json::object();

const json& object_field(const json& object, const char* key) {
  // The result refers into `object` or to the shared empty object, so the argument must outlive
  // it. Chained lookups in a missing part simply find nothing.
  const json* value = field(object, key);
  return value && value->is_object() ? *value : kNoObject;
}

double number_within(const json& object, const char* key, double low, double high, double fallback) {
  const std::optional<double> value = number_field(object, key);
  // A value out of range is replaced, not clamped: a saved tempo of 400 becomes 120, not 300. Both
  // bounds are allowed values.
  return value && *value >= low && *value <= high ? *value : fallback;
}

bool is_hex16(const std::string& text, bool upper_too) {
  return text.size() == 16 && std::all_of(text.begin(), text.end(), [&](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (upper_too && c >= 'A' && c <= 'F');
         });
}

std::string lower(std::string text) {
  // Only ASCII letters change, whatever the locale, and the other bytes of a UTF-8 text stay as
  // they are.
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

bool is_ipv4_text(const std::string& text) {
  // The parser wants a port, so a dummy one is added. Printing the address and comparing it with
  // the input then admits only the spelling the program itself would write.
  const auto address = platform::parse_socket_address(text + ":1");
  return address && std::holds_alternative<platform::Ipv4Endpoint>(*address) &&
         platform::ip_text(*address) == text;
}

bool is_ipv6_like(const std::string& text) {
  // A test of shape, not a parse: 45 characters is the longest IPv6 text with an embedded IPv4
  // tail, and two colons are the least one can have, as in `::1`. The cast is needed because
  // std::isxdigit is undefined for negative char values.
  return text.size() <= 45 && std::count(text.begin(), text.end(), ':') >= 2 &&
         std::all_of(text.begin(), text.end(), [](char c) {
           return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
         });
}

// A code's JSON object of this version, or null.
json decode_code(const std::string& text) {
  std::string code = text;
  // The decoder's variant takes no padding, so trailing `=` signs are removed first; the length
  // limit applies to what is left.
  while (!code.empty() && code.back() == '=')
    code.pop_back();
  if (code.empty() || code.size() > kMaxCodeLength) return {};
  // Four characters decode to three bytes, so a buffer as long as the code always suffices; it is
  // cut to the written length afterwards.
  std::string bytes(code.size(), '\0');
  std::size_t written = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), code.data(),
                        code.size(), nullptr, &written, nullptr,
                        sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0)
    return {};
  bytes.resize(written);
  if (!common::is_valid_utf8(bytes) || !common::within_json_limits(bytes, kMaxCodeDepth, kMaxCodeValues))
    return {};
  json value = json::parse(bytes, nullptr, false);
  // A missing version is an empty optional, which differs from the number and is refused with the
  // same test.
  if (!value.is_object() || unsigned_field(value, key::kV) != kCodeVersion) return {};
  return value;
}

// A name as the page cleans one: control characters become spaces, white space goes from both
// ends, and the rest is cut to 40 UTF-16 units without splitting a character.
std::string clean_name(const std::string& name) {
  std::string spaced = name;
  for (char& c : spaced)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  spaced = std::string(common::trim_white_space(spaced));
  std::size_t units = 0, end = 0;
  // The lead byte gives the length of each character. Four-byte characters are surrogate pairs in
  // UTF-16 and count as two units: after 39 letters such a character would make 41, so the name
  // ends at 39.
  while (end < spaced.size()) {
    const auto lead = static_cast<unsigned char>(spaced[end]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    const std::size_t width = length == 4 ? 2 : 1;
    if (units + width > kMaxNameUnits) break;
    units += width;
    end += length;
  }
  return spaced.substr(0, std::min(end, spaced.size()));
}

// A peer's fields as an invite code or a room card gives them, checked as the page checks them.
struct Invite {
  // Ids are kept in lower case and the key in its canonical text, so they can be compared as
  // strings. `uye` is empty when none was given.
  std::string aktarma, anahtar, uye;
  std::optional<std::string> public_ip, local_ip;
  std::uint64_t public_port = 0, port = 0;
  std::optional<std::uint64_t> blok_us;  // the peer's host block
};

std::optional<Invite> invite_fields(const json& value) {
  const std::string* ad = string_field(value, key::kAd);
  const std::string* anahtar = string_field(value, key::kAnahtar);
  const std::string* aktarma = string_field(value, key::kAktarma);
  const json* public_ip = field(value, key::kPublicIp);
  const json* local_ip = field(value, key::kLocalIp);
  const auto public_port = unsigned_field(value, key::kPublicPort);
  const auto port = unsigned_field(value, key::kPort);
  const json* uye = field(value, key::kUye);
  // A host block out of bounds is unknown, as the engine reads one (a card made before the host's
  // first block says 0).
  std::optional<std::uint64_t> blok_us = unsigned_field(value, key::kBlokUs);
  if (blok_us && (*blok_us < 1 || *blok_us > kMaxBlockUs)) blok_us.reset();
  // Both addresses must be present but may be null, and the public port may be 0, while the local
  // port may not. The name is checked and not kept. Each pointer is tested before it is used, so
  // the order of the terms matters.
  if (!ad || ad->size() > kMaxNameBytes || !anahtar || !aktarma || !is_hex16(*aktarma, true) || !public_ip ||
      !(public_ip->is_null() || (public_ip->is_string() && is_ipv4_text(public_ip->get<std::string>()))) ||
      !local_ip ||
      !(local_ip->is_null() || (local_ip->is_string() && (is_ipv4_text(local_ip->get<std::string>()) ||
                                                          is_ipv6_like(local_ip->get<std::string>())))) ||
      !public_port || *public_port > 65535 || !port || *port < 1 || *port > 65535 ||
      (uye && !(uye->is_string() && is_hex16(uye->get<std::string>(), true))))
    return std::nullopt;
  const std::string key_text = std::string(common::trim_white_space(*anahtar));
  const auto key = sifre::key_from_text(key_text);
  // Encoding the key again and comparing admits a single spelling for each key; session_peers
  // relies on this when it matches peers by key text.
  if (!key || sifre::key_to_text(*key) != key_text) return std::nullopt;
  Invite invite;
  invite.aktarma = lower(*aktarma);
  invite.anahtar = key_text;
  if (uye) invite.uye = lower(uye->get<std::string>());
  if (public_ip->is_string()) invite.public_ip = public_ip->get<std::string>();
  if (local_ip->is_string()) invite.local_ip = local_ip->get<std::string>();
  invite.public_port = *public_port;
  invite.port = *port;
  invite.blok_us = blok_us;
  return invite;
}

// The address a page chooses for a peer: loopback on this machine, the LAN address behind the
// same public address, else the public one, else what is known.
std::pair<std::string, std::uint64_t> choose_address(const LocalUdpInfo& mine, const Invite& theirs) {
  const std::optional<std::string> my_public =
      mine.external_address
          ? std::optional<std::string>(platform::ip_text(platform::SocketAddress{*mine.external_address}))
          : std::nullopt;
  // Two absent addresses compare equal, which would make peers behind one public address with
  // unknown LAN addresses look like one machine. The last term excludes that case, but still takes
  // two sides that both know no address at all as the same machine.
  const bool same_machine = mine.lan_address == theirs.local_ip && my_public == theirs.public_ip &&
                            (mine.lan_address.has_value() || !my_public.has_value());
  if (same_machine) return {kLoopback, theirs.port};
  if (my_public && my_public == theirs.public_ip && theirs.local_ip) return {*theirs.local_ip, theirs.port};
  // A public port of 0 cannot be sent to, so such a peer falls through to its LAN address, then to
  // loopback.
  if (theirs.public_ip && theirs.public_port > 0) return {*theirs.public_ip, theirs.public_port};
  if (theirs.local_ip) return {*theirs.local_ip, theirs.port};
  return {kLoopback, theirs.port};
}

struct Mix {
  double gain = 1.0, pan = 0.0;
  bool mute = false, solo = false;
  std::uint64_t cikis = 0;  // the output bus the peer had, 1 ... 16, asked for again; 0: none
};

Mix mix_of(const json& saved) {
  const std::optional<std::uint64_t> cikis = unsigned_field(saved, key::kCikis);
  // The switches are compared with true, so a missing or mistyped one counts as off. A bus outside
  // its range becomes 0 and is then not asked for.
  return {number_within(saved, key::kGain, 0.0, kMaxGain, 1.0),
          number_within(saved, key::kPan, -1.0, 1.0, 0.0), bool_field(saved, kMute) == true,
          bool_field(saved, kSolo) == true,
          cikis && *cikis >= 1 && *cikis <= akis::ag::kMaxPeers ? *cikis : 0};
}

struct SessionPeer {
  Invite invite;
  Mix mix;
};

void peer_messages_for(const std::vector<SessionPeer>& peers, const LocalUdpInfo& info,
                       std::vector<json>& messages) {
  // The `peers` message goes out even when the list is empty, and ahead of the `set_peer_output`
  // messages, which name peers from it. A peer's relay id serves as its `kimlik`.
  json esler = json::array();
  for (const SessionPeer& peer : peers) {
    auto [ip, port] = choose_address(info, peer.invite);
    // An IPv6 address is put in brackets so that its colons cannot be mistaken for the one before
    // a port.
    if (ip.find(':') != std::string::npos && ip.front() != '[') ip = "[" + ip + "]";
    json entry = {{key::kKimlik, peer.invite.aktarma},
                  {key::kIp, ip},
                  {key::kPort, port},
                  {key::kAnahtar, peer.invite.anahtar},
                  {key::kAktarma, peer.invite.aktarma}};
    if (peer.invite.blok_us) entry[key::kBlokUs] = *peer.invite.blok_us;
    if (peer.mix.cikis != 0) entry[key::kCikis] = peer.mix.cikis;
    esler.push_back(std::move(entry));
  }
  messages.push_back({{key::kType, type::kPeers}, {key::kEsler, esler}});
  // Solo is this instance's own: a soloed peer silences the others here.
  const bool any_solo =
      std::any_of(peers.begin(), peers.end(), [](const SessionPeer& p) { return p.mix.solo; });
  for (const SessionPeer& peer : peers) {
    // With A soloed, B plain and C both soloed and muted, A keeps its gain while B and C get 0. A
    // muted peer's solo still silences the others, since any_solo does not look at mute.
    const bool heard = !peer.mix.mute && (peer.mix.solo || !any_solo);
    messages.push_back({{key::kType, type::kSetPeerOutput},
                        {key::kKimlik, peer.invite.aktarma},
                        {key::kGain, heard ? peer.mix.gain : 0.0},
                        {key::kPan, peer.mix.pan}});
  }
}

// The peers of the session: those of its invite codes, then the room's members (see the header).
std::vector<SessionPeer> session_peers(const json& acik, const json& gizli, bool in_room,
                                       const LocalUdpInfo& info, const std::optional<json>& room_cards) {
  const json& codes = object_field(gizli, kInvites);
  const json* esler = field(acik, key::kEsler);
  std::vector<SessionPeer> peers;
  // The pointers refer to entries of `acik`, which outlives this function; they are kept so that a
  // strip's mix can be read once its member is known.
  std::vector<std::pair<const json*, Invite>> saved_members;
  std::size_t listed = 0;
  if (esler && esler->is_array()) {
    for (const json& saved : *esler) {
      const std::string* kimlik = string_field(saved, key::kKimlik);
      // The cap counts the entries read, before their codes are decoded, so entries with broken
      // codes use up places too.
      if (!saved.is_object() || !kimlik || listed >= akis::ag::kMaxPeers) continue;
      ++listed;
      const bool member = bool_field(saved, key::kOda) == true;
      const std::string* code = string_field(codes, kimlik->c_str());
      json decoded = code ? decode_code(*code) : json();
      // A code that contains `oda` is a room's, not a peer's, and is not read as an invite.
      std::optional<Invite> invite =
          decoded.is_object() && !decoded.contains(key::kOda) ? invite_fields(decoded) : std::nullopt;
      // The code must describe the peer it is filed under. The invite's id is in lower case by
      // now, so a saved `kimlik` in upper case does not match.
      if (!invite || invite->aktarma != *kimlik) continue;
      // A participant id saved with the strip takes precedence over the one in the code.
      if (const std::string* uye = string_field(saved, key::kUye); uye && is_hex16(*uye, false))
        invite->uye = *uye;
      // Peers with their own invite are listed at once. Room members wait until it is clear
      // whether live cards are to replace them, and are dropped when the session has no room.
      if (!member) {
        peers.push_back({std::move(*invite), mix_of(saved)});
      } else if (in_room) {
        saved_members.emplace_back(&saved, std::move(*invite));
      }
    }
  }
  if (!in_room) return peers;
  // Without cards the saved strips stand for the members. An empty array is different: it says
  // that the room has no others, and then only the invited peers remain.
  if (!room_cards) {
    for (auto& [saved, invite] : saved_members)
      peers.push_back({std::move(invite), mix_of(*saved)});
    return peers;
  }

  // The cards that describe other members, newest first, one per participant, relay id and key,
  // none of ours and none of a peer listed from its invite code.
  std::vector<std::pair<std::uint64_t, Invite>> cards;
  if (room_cards->is_array()) {
    for (const json& card : *room_cards) {
      if (!card.is_object() || !field(card, key::kUye)) continue;
      if (auto invite = invite_fields(card))
        cards.emplace_back(unsigned_field(card, key::kZaman).value_or(0), *invite);
    }
  }
  // Newest first matters to the loop below, which keeps the first card it meets for each mark.
  // Cards of equal time keep the order they came in.
  std::stable_sort(cards.begin(), cards.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::set<std::string> seen;
  for (auto& entry : cards) {
    Invite& card = entry.second;  // a name, not a binding: the lambdas below take it
    if (card.aktarma == info.relay_id_text || card.anahtar == info.key_text) continue;
    // The prefixes keep three kinds of text apart in one set; participant and relay ids are both
    // 16 hex digits and could otherwise be confused. One shared mark is enough to drop the older
    // card: one participant with relay ids r2 at 200 and r1 at 100 leaves only r2.
    const std::string marks[] = {"u" + card.uye, "r" + card.aktarma, "k" + card.anahtar};
    if (std::any_of(std::begin(marks), std::end(marks),
                    [&](const std::string& m) { return seen.count(m) > 0; }))
      continue;
    // The marks are recorded before the test for invited peers, so a participant whose newest card
    // matches an invite does not return through an older card with another relay id.
    seen.insert(std::begin(marks), std::end(marks));
    const bool invited = std::any_of(peers.begin(), peers.end(), [&](const SessionPeer& p) {
      return (!p.invite.uye.empty() && p.invite.uye == card.uye) || p.invite.aktarma == card.aktarma ||
             p.invite.anahtar == card.anahtar;
    });
    if (invited || peers.size() >= akis::ag::kMaxPeers) continue;
    // A member keeps the mix its strip had, found by its participant id, else by its relay id.
    Mix mix;
    const auto same = [&](auto&& match) {
      return std::find_if(saved_members.begin(), saved_members.end(), match);
    };
    auto it = same([&](const auto& m) { return !m.second.uye.empty() && m.second.uye == card.uye; });
    if (it == saved_members.end()) it = same([&](const auto& m) { return m.second.aktarma == card.aktarma; });
    if (it != saved_members.end()) mix = mix_of(*it->first);
    // The card is moved only now because the searches above still read its ids. Without a saved
    // strip the member starts at gain 1, in the centre and unmuted.
    peers.push_back({std::move(card), mix});
  }
  return peers;
}

json metronome_message(const json& acik, std::int64_t now_ms) {
  const json& saved = object_field(acik, key::kMetronom);
  // The default start is the present time rounded down to a whole second: 1234567 becomes 1234000.
  const double default_start = std::floor(static_cast<double>(now_ms) / 1000.0) * 1000.0;
  const std::optional<std::uint64_t> olcu = unsigned_field(saved, key::kOlcu);
  // Each field falls back on its own, so a bad tempo does not discard the saved volume.
  // room_message takes tempo, beats and start from this result, so our card and our own metronome
  // agree.
  return {{key::kType, type::kMetronom},
          {key::kAcik, bool_field(saved, key::kAcik) == true},
          {key::kBpm, number_within(saved, key::kBpm, kMinBpm, kMaxBpm, kDefaultBpm)},
          {key::kOlcu,
           olcu && *olcu >= kMinOlcu && *olcu <= kMaxOlcu ? static_cast<double>(*olcu) : kDefaultOlcu},
          {key::kBaslangic, number_within(saved, key::kBaslangic, 0, kMaxSafeInteger, default_start)},
          {key::kFark, 0},
          {key::kKayma, number_within(saved, key::kKayma, -kMaxKayma, kMaxKayma, 0)},
          {key::kSes, number_within(saved, key::kSes, 0, kMaxSes, kDefaultSes)}};
}

// The `oda` that joins the session's room as its participant, or null when it has none.
json room_message(const json& acik, const json& gizli, const json& metronome) {
  const std::string* code = string_field(gizli, key::kOda);
  const std::string* uye = string_field(acik, key::kUye);
  // A null result is what session_messages takes to mean that the session has no room.
  if (!code || !uye || !is_hex16(*uye, false)) return {};
  const json room = decode_code(*code);
  const std::string* aktarici = string_field(room, key::kAktarici);
  const std::string* bilet = string_field(room, key::kBilet);
  const std::string* oda = string_field(room, key::kOda);
  if (!aktarici || !bilet || bilet->empty() || !oda) return {};
  const std::string* ad = string_field(acik, key::kAd);
  // The beats are held as a double in the metronome message and go into the room message as an
  // integer; the value is already a whole number from 1 to 12.
  const double olcu = metronome[key::kOlcu].get<double>();
  return {{key::kType, type::kOda},
          {key::kAktarici, *aktarici},
          {key::kBilet, lower(*bilet)},
          {key::kOda, *oda},
          {key::kAd, clean_name(ad ? ad->substr(0, kMaxNameBytes) : std::string())},
          {key::kUye, *uye},
          {key::kMetronom,
           {{key::kBpm, metronome[key::kBpm]},
            {key::kOlcu, static_cast<std::uint64_t>(olcu)},
            {key::kBaslangic, metronome[key::kBaslangic]},
            {key::kDegisim,
             number_within(object_field(acik, key::kMetronom), key::kDegisim, 0, kMaxSafeInteger, 0)}}}};
}

}  // namespace

std::vector<json> session_messages(const json& session, const LocalUdpInfo& info,
                                   const std::optional<json>& room_cards, bool peers_only,
                                   std::int64_t now_ms) {
  const json& acik = object_field(session, kPublic);
  const json& gizli = object_field(session, kSecrets);
  const json metronome = metronome_message(acik, now_ms);
  // Built even when only the peers are wanted, because whether there is a room decides how saved
  // members are treated. `in_room` is taken before the message is moved away below.
  json room = room_message(acik, gizli, metronome);
  const bool in_room = !room.is_null();
  std::vector<json> messages;
  if (!peers_only) {
    // The defaults differ: sending and the limiter are on unless the session says otherwise, the
    // uncompressed mode is off, and a latency mode above 2 becomes 0.
    messages.push_back({{key::kType, type::kGonder}, {key::kAcik, bool_field(acik, kSend).value_or(true)}});
    const std::optional<std::uint64_t> mode = unsigned_field(acik, kLatencyMode);
    messages.push_back({{key::kType, type::kSetLatencyMode}, {key::kKip, mode && *mode <= 2 ? *mode : 0}});
    messages.push_back({{key::kType, type::kSikistirmasiz},
                        {key::kAcik, bool_field(acik, type::kSikistirmasiz).value_or(false)}});
    messages.push_back(metronome);
    // The session keeps both under the names of the messages that set them.
    messages.push_back({{key::kType, type::kAnaSeviye},
                        {key::kDb, number_within(acik, type::kAnaSeviye, kMinMasterDb, kMaxMasterDb, 0)}});
    messages.push_back({{key::kType, type::kSinirlayici},
                        {key::kAcik, bool_field(acik, type::kSinirlayici).value_or(true)}});
    if (!room.is_null()) {
      messages.push_back(std::move(room));
    } else {
      // The session's separate relay is used only without a room, since an `oda` brings its own
      // relay and ticket.
      const std::string* adres = string_field(object_field(acik, key::kAktarici), key::kAdres);
      const std::string* bilet = string_field(gizli, key::kBilet);
      if (adres && bilet && !adres->empty() && !bilet->empty())
        messages.push_back({{key::kType, type::kAktarici},
                            {key::kAdres, std::string(common::trim_white_space(*adres))},
                            {key::kBilet, std::string(common::trim_white_space(*bilet))}});
    }
  }
  peer_messages_for(session_peers(acik, gizli, in_room, info, room_cards), info, messages);
  return messages;
}

void refresh_room_card(const instance::ControlHandles& handles) {
  const std::shared_ptr<akis::ag::StreamEngine> engine = instance::engine_of(*handles.engine_slot);
  const std::optional<akis::ag::RoomSetting> room = engine ? engine->room_setting() : std::nullopt;
  // No engine or no room leaves nothing to refresh.
  if (!room) return;
  const std::string text(room->card.begin(), room->card.end());
  const json card = common::within_json_limits(text, kMaxCardDepth, kMaxCardValues)
                        ? json::parse(text, nullptr, false)
                        : json(json::value_t::discarded);
  if (!card.is_object()) return;
  // sodium writes two digits a byte and a terminating zero, so three bytes need room for seven
  // characters; the zero is then removed.
  std::string ticket(2 * room->ticket.size() + 1, '\0');
  sodium_bin2hex(ticket.data(), ticket.size(), room->ticket.data(), room->ticket.size());
  ticket.pop_back();
  std::string secret(sodium_base64_ENCODED_LEN(room->secret.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING),
                     '\0');
  sodium_bin2base64(secret.data(), secret.size(), room->secret.data(), room->secret.size(),
                    sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  // The encoded length includes the terminating zero. A 32-byte secret takes 44 characters of
  // buffer and is cut to the 43 that room_request demands.
  secret.resize(secret.find('\0'));
  json message = {{key::kType, type::kOda},
                  {key::kAktarici, platform::to_text(room->relay)},
                  {key::kBilet, ticket},
                  {key::kOda, secret}};
  // Only what the page told us is carried over from the old card. The rest comes from the engine's
  // present info inside take_room, and if nothing differs the card keeps its time.
  for (const char* kept : {key::kAd, key::kUye, key::kMetronom})
    if (const json* value = field(card, kept)) message[kept] = *value;
  if (const auto why = take_room(handles, message)) log::debug_log().ws("Oda karti yenilenemedi: " + *why);
}

void apply_session(const instance::ControlHandles& handles, bool peers_only) {
  // Holding the pointer keeps this engine alive throughout, although each step looks up the slot
  // again.
  const std::shared_ptr<akis::ag::StreamEngine> engine = instance::engine_of(*handles.engine_slot);
  if (!engine) return;
  const json message = parse_control_message(handles.session->snapshot().message);
  const json* session = field(message, key::kOturum);
  if (!session || !session->is_object()) return;
  std::optional<json> room_cards;
  // Live cards are used only when just the peers are applied; a full replay leaves `room_cards`
  // empty, so the saved strips stand for the members.
  if (peers_only) {
    const json members = json::parse(room_members_message(engine->room_view()), nullptr, false);
    if (const json* uyeler = field(members, key::kUyeler)) room_cards = *uyeler;
  }
  for (const json& step : session_messages(*session, local_udp_info(*engine), room_cards, peers_only,
                                           platform::wall_clock_millis())) {
    // A refused room or mix step is logged and the loop goes on, so one bad setting does not hold
    // back the peers that follow.
    if (is_room_message(step)) {
      if (const auto why = take_room(handles, step))
        log::debug_log().ws("Oturumun odasina girilemedi: " + *why);
    } else if (is_mix_message(step)) {
      if (const auto why = take_mix_message(handles, step))
        log::debug_log().ws("Oturumun karisim ayari alinmadi: " + *why);
    } else {
      dispatch_control_message(handles, step);
    }
  }
}

}  // namespace varnik::ws_streamer
