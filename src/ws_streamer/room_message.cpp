/*
 * Turns an `oda` into the engine's room setting, with our card serialized inside it, and turns the
 * engine's view of the room back into messages for the page. take_room reads the engine's own info
 * and present setting, lets room_request check the message and build the card, and stores the
 * result; room_request itself touches no engine. Cards from other members are read through
 * read_card, which bounds them before parsing, and room_members_message then drops those that are
 * inconsistent, outdated or our own.
 */
#include "ws_streamer/room_message.hpp"

#include <sodium.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "akis/wire/relay_id.hpp"
#include "common/json_limits.hpp"
#include "common/text.hpp"
#include "instance/metronome_settings.hpp"
#include "platform/clock.hpp"
#include "platform/socket_address_text.hpp"
#include "sifre/identity.hpp"
#include "sifre/key_text.hpp"
#include "ws_streamer/json_fields.hpp"
#include "ws_streamer/protocol_keys.hpp"

namespace varnik::ws_streamer {
namespace {

using nlohmann::json;

constexpr std::uint64_t kCardVersion = 1;
// 32 bytes are 256 bits; at 6 bits a character that takes 43 characters without padding.
constexpr std::size_t kRoomSecretTextSize = 43;
// Times of the metronome: ms since 1970, within what a double holds exactly.
constexpr double kMaxTimeMs = 9007199254740991.0;

std::optional<sifre::RoomSecret> secret_from_text(const std::string& text) {
  sifre::RoomSecret secret{};
  std::size_t written = 0;
  // The length is tested before decoding, and `written` after it, so that a text which decodes to
  // fewer bytes cannot leave the tail of the secret zero. With no end pointer given, sodium also
  // fails on characters it did not consume.
  if (text.size() != kRoomSecretTextSize ||
      sodium_base642bin(secret.data(), secret.size(), text.data(), text.size(), nullptr, &written, nullptr,
                        sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0 ||
      written != secret.size())
    return std::nullopt;
  return secret;
}

bool is_hex16(const std::string& text) {
  // Upper-case digits are refused, so an id has one spelling and can be compared as text.
  return text.size() == 16 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

bool is_time_ms(const std::optional<double>& v) {
  // Only whole, non-negative values up to 2^53 - 1 pass, so the later casts to an unsigned integer
  // neither lose a fraction nor overflow.
  return v && std::isfinite(*v) && *v >= 0 && *v <= kMaxTimeMs && std::floor(*v) == *v;
}

// The card's metronome: the shared grid as the page keeps it; none when it is not one.
std::optional<json> card_metronome(const json& message) {
  const json* m = field(message, key::kMetronom);
  if (!m || !m->is_object()) return std::nullopt;
  const auto bpm = number_field(*m, key::kBpm);
  const auto olcu = number_field(*m, key::kOlcu);
  const auto baslangic = number_field(*m, key::kBaslangic);
  const auto degisim = number_field(*m, key::kDegisim);
  // One bad field drops the whole grid: 4 beats pass, 3.5 do not. The tempo alone may have a
  // fraction. The optionals are tested before they are dereferenced, so the order of the terms
  // matters.
  if (!bpm || *bpm < instance::kMinBpm || *bpm > instance::kMaxBpm || !olcu ||
      *olcu < instance::kMinOlcuBeats || *olcu > instance::kMaxOlcuBeats || std::floor(*olcu) != *olcu ||
      !is_time_ms(baslangic) || !is_time_ms(degisim))
    return std::nullopt;
  return json{{key::kBaslangic, static_cast<std::uint64_t>(*baslangic)},
              {key::kBpm, *bpm},
              {key::kDegisim, static_cast<std::uint64_t>(*degisim)},
              {key::kOlcu, static_cast<std::uint64_t>(*olcu)}};
}

// A card's JSON within the card limits, or a discarded value.
json read_card(const std::vector<std::uint8_t>& bytes) {
  // The view borrows `bytes` without copying. UTF-8 and the limits on depth and values are checked
  // before the parser runs, and a refusal gives the same discarded value as a syntax error, so
  // callers need only ask is_object().
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!common::is_valid_utf8(text) || !common::within_json_limits(text, kMaxCardDepth, kMaxCardValues))
    return json(json::value_t::discarded);
  return json::parse(text, nullptr, /*allow_exceptions=*/false);
}

}  // namespace

bool is_room_message(const json& message) noexcept {
  const std::string* type = string_field(message, key::kType);
  return type && *type == type::kOda;
}

common::Result<std::optional<akis::ag::RoomSetting>, std::string> room_request(
    const json& message, const LocalUdpInfo& info, const std::optional<akis::ag::RoomSetting>& current,
    std::int64_t now_ms) {
  const json* oda = field(message, key::kOda);
  if (!oda) return std::string("\"oda\" yok");
  // A null `oda` succeeds with an empty optional, which means leave; a missing one was refused
  // above.
  if (oda->is_null()) return std::optional<akis::ag::RoomSetting>{};

  akis::ag::RoomSetting room;
  const std::optional<sifre::RoomSecret> secret =
      oda->is_string() ? secret_from_text(oda->get_ref<const std::string&>()) : std::nullopt;
  if (!secret) return std::string("\"oda\" 32 baytlik bir oda sirri degil");
  room.secret = *secret;
  const std::string* aktarici = string_field(message, key::kAktarici);
  const auto relay = aktarici ? platform::parse_socket_address(*aktarici) : std::nullopt;
  if (!relay || !std::holds_alternative<platform::Ipv4Endpoint>(*relay) || platform::port_of(*relay) == 0)
    return std::string("\"aktarici\" IPv4:port degil");
  room.relay = *relay;
  const std::string* bilet = string_field(message, key::kBilet);
  auto ticket = bilet ? akis::wire::decode_hex_text(*bilet) : std::nullopt;
  if (!ticket || ticket->empty()) return std::string("\"bilet\" onaltilik bir bilet degil");
  room.ticket = std::move(*ticket);

  const std::string* ad = string_field(message, key::kAd);
  // The name may be absent and is then written as an empty string, but a name that is present must
  // fit.
  if (ad && (ad->size() > kMaxMemberNameBytes || !common::is_valid_utf8(*ad)))
    return std::string("\"ad\" en fazla " + std::to_string(kMaxMemberNameBytes) + " bayt UTF-8 olmali");
  const std::string* uye = string_field(message, key::kUye);
  if (!uye || !is_hex16(*uye)) return std::string("\"uye\" 16 onaltilik rakam degil");
  if (info.key_text.empty()) return std::string("motor yok");

  json card = engine_fields(info);
  card[key::kAd] = ad ? *ad : std::string();
  // A metronome that is not acceptable is left out of the card; it does not refuse the room.
  if (auto metronome = card_metronome(message)) card[key::kMetronom] = std::move(*metronome);
  // Our participant id is our key's, whatever the page took it to be: a card with another would be
  // refused by every member.
  card[key::kUye] = info.participant_id.empty() ? *uye : info.participant_id;
  card[key::kV] = kCardVersion;

  // The time of a card that tells the same is kept: a card changes only when what it tells does.
  std::int64_t made = now_ms;
  // The same room means the same secret and relay; a new ticket alone does not give the card a new
  // time. The comparison needs `zaman` erased from the old card and not yet set on the new one. A
  // card made at 1000 and requested unchanged at 5000 keeps 1000; with another name it gets 5000.
  if (current && current->secret == room.secret && platform::same_endpoint(current->relay, room.relay)) {
    json before = read_card(current->card);
    if (before.is_object()) {
      const std::optional<std::uint64_t> time = unsigned_field(before, key::kZaman);
      before.erase(key::kZaman);
      if (time && before == card) made = static_cast<std::int64_t>(*time);
    }
  }
  card[key::kZaman] = made;
  const std::string text = to_json_text(card);
  // The size is measured on the final text, with the time in it, since that is what the setting
  // carries.
  if (text.size() > sifre::kMaxCardSize)
    return std::string("kart " + std::to_string(text.size()) + " bayt; en fazla " +
                       std::to_string(sifre::kMaxCardSize));
  room.card.assign(text.begin(), text.end());
  return std::optional<akis::ag::RoomSetting>(std::move(room));
}

std::optional<std::string> take_room(const instance::ControlHandles& handles, const json& message) {
  const std::shared_ptr<akis::ag::StreamEngine> engine = instance::engine_of(*handles.engine_slot);
  if (!engine) return std::string("motor yok");
  // Info and present setting come from the same engine, so the new card is compared with the one
  // that engine holds.
  auto request =
      room_request(message, local_udp_info(*engine), engine->room_setting(), platform::wall_clock_millis());
  if (!request.ok()) return request.error();
  if (!engine->set_room(request.value())) return std::string("oda ayarlanamadi");
  return std::nullopt;
}

std::string room_members_message(const akis::ag::RoomView& view, std::size_t* refused) {
  std::vector<json> cards;
  for (const akis::ag::RoomMember& member : view.members) {
    json card = read_card(member.card);
    if (!card.is_object()) continue;
    const std::string* aktarma = string_field(card, key::kAktarma);
    const std::string* anahtar = string_field(card, key::kAnahtar);
    // This local does not hide the namespace `key` used below: a name before `::` is looked up
    // among namespaces and types only.
    const std::optional<sifre::Key> key = anahtar ? sifre::key_from_text(*anahtar) : std::nullopt;
    // The id in the card must be the one the relay delivered it under, so a card cannot describe
    // another member's address.
    if (!aktarma || *aktarma != akis::wire::relay_id_to_text(member.id) || !key) continue;
    // A member's participant id is its key's: a card naming another's would take that one's place.
    const json* who = field(card, key::kUye);
    if (who &&
        !(who->is_string() && sifre::participant_id_matches(who->get_ref<const std::string&>(), *key))) {
      // The count is added to, not reset; the caller sets its starting value.
      if (refused) ++*refused;
      continue;
    }
    cards.push_back(std::move(card));
  }
  // A participant that restarted has a new card while its old one lapses: only the newest counts.
  // Our own old card (we restarted) is none of the others.
  const auto uye = [](const json& card) { return string_field(card, key::kUye); };
  const auto made = [](const json& card) { return unsigned_field(card, key::kZaman).value_or(0); };
  // `own_uye` points into `own`, which therefore has to live until the loop ends. When our card
  // does not read as an object, no card is taken for ours.
  const json own = read_card(view.own_card);
  const std::string* own_uye = own.is_object() ? uye(own) : nullptr;
  json members = json::array();
  for (std::size_t i = 0; i < cards.size(); ++i) {
    const std::string* who = uye(cards[i]);
    if (who && own_uye && *who == *own_uye) continue;
    // With times 100, 200 and 150 for one participant only 200 stays. The comparison is strict, so
    // cards of equal time all stay; a missing time counts as 0, and a card without `uye` is never
    // outdated.
    const bool outdated =
        who && std::any_of(cards.begin(), cards.end(), [&](const json& other) {
          const std::string* them = uye(other);
          return &other != &cards[i] && them && *them == *who && made(other) > made(cards[i]);
        });
    // The card is copied, not moved, because later rounds still compare against it.
    if (!outdated) members.push_back(cards[i]);
  }
  return to_json_text(json{{key::kType, type::kOdaUyeleri}, {key::kUyeler, std::move(members)}});
}

std::optional<std::string> room_full_message(const akis::ag::RoomView& view) {
  if (!view.full) return std::nullopt;
  const char* why = *view.full == akis::wire::RoomFullWhy::Members ? oda_dolu::kUyeler : oda_dolu::kOdalar;
  return to_json_text(json{{key::kNeden, why}, {key::kType, type::kOdaDolu}});
}

}  // namespace varnik::ws_streamer
