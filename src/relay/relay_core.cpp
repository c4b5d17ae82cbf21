#include "relay/relay_core.hpp"

#include <algorithm>
#include <cstring>

#include "relay/source_bytes.hpp"
#include "relay/ticket.hpp"

namespace varnik::relay {
namespace {

using akis::wire::RelayFrameType;

std::size_t hash_address(const HashKey& key, const platform::SocketAddress& a) noexcept {
  const SourceBytes source = source_bytes(a);
  return static_cast<std::size_t>(keyed_hash(key, source.view()));
}

// Counts of registrations by key; an entry at 0 is removed.
template <typename Map, typename Key>
void count_up(Map& counts, const Key& key) {
  ++counts[key];
}
template <typename Map, typename Key>
void count_down(Map& counts, const Key& key) noexcept {
  const auto at = counts.find(key);
  if (at != counts.end() && --at->second == 0) counts.erase(at);
}
template <typename Map, typename Key>
std::size_t count_of(const Map& counts, const Key& key) noexcept {
  const auto at = counts.find(key);
  return at != counts.end() ? at->second : 0;
}

}  // namespace

std::size_t RelayCore::IdHash::operator()(const akis::wire::RelayId& id) const noexcept {
  return static_cast<std::size_t>(keyed_hash(key, id));
}

std::size_t RelayCore::AddressHash::operator()(const platform::SocketAddress& address) const noexcept {
  return hash_address(key, address);
}

RelayCore::RelayCore(const RelayKey& key, const HashKey& hash_key, const RelaySettings& settings)
    : key_(key),
      hash_key_(hash_key),
      settings_(settings),
      by_id_(0, IdHash{hash_key}),
      by_address_(0, AddressHash{hash_key}),
      per_host_(0, AddressHash{hash_key}),
      source_buckets_(std::max<std::size_t>(settings.source_buckets, 1)),
      rooms_(hash_key, settings.max_rooms, settings.max_rooms_per_id) {
  by_id_.reserve(settings_.max_registrations);
  by_address_.reserve(settings_.max_registrations);
  per_host_.reserve(settings_.max_registrations);
}

bool RelayCore::take(Bucket& bucket, double rate, double burst, std::int64_t now_micros) noexcept {
  if (bucket.at_micros < 0) {
    bucket.tokens = burst;
  } else if (now_micros > bucket.at_micros) {
    bucket.tokens =
        std::min(burst, bucket.tokens + rate * static_cast<double>(now_micros - bucket.at_micros) / 1e6);
  }
  bucket.at_micros = std::max(bucket.at_micros, now_micros);
  if (bucket.tokens < 1.0) return false;
  bucket.tokens -= 1.0;
  return true;
}

std::optional<Outgoing> RelayCore::drop(Drop why) noexcept {
  ++counters_.drops[static_cast<std::size_t>(why)];
  return std::nullopt;
}

std::optional<Outgoing> RelayCore::send(const platform::SocketAddress& to, std::size_t size) noexcept {
  if (size == 0) return std::nullopt;
  return Outgoing{to, common::Bytes(out_.data(), size)};
}

std::size_t RelayCore::registrations_from(const platform::SocketAddress& address) const noexcept {
  return count_of(per_host_, host_of(address));
}

std::size_t RelayCore::registrations_in(RoomTag room) const noexcept {
  return room == kNoRoom ? 0 : count_of(per_room_, room);
}

std::size_t RelayCore::source_bucket(const platform::SocketAddress& address) const noexcept {
  return hash_address(hash_key_, host_of(address)) % source_buckets_.size();
}

void RelayCore::forget(Registrations::iterator at) {
  unlist(at->first, at->second);
  expiry_.remove(at->second.expiry);
  by_id_.erase(at);
}

RelayCore::Registration* RelayCore::live(const akis::wire::RelayId& id, std::int64_t now_micros) {
  const auto it = by_id_.find(id);
  if (it == by_id_.end()) return nullptr;
  if (now_micros - it->second.renewed_micros >= kRegistrationLifeMicros) {
    forget(it);
    return nullptr;
  }
  return &it->second;
}

void RelayCore::expire_due(std::int64_t now_micros) {
  expiry_.advance(now_micros, [&](const akis::wire::RelayId& id) {
    const auto it = by_id_.find(id);  // every entry is a registration that is held
    if (now_micros - it->second.renewed_micros >= kRegistrationLifeMicros)
      forget(it);
    else
      expiry_.move(it->second.expiry, it->second.renewed_micros + kRegistrationLifeMicros);
  });
  rooms_.expire_due(now_micros);
}

void RelayCore::list(const akis::wire::RelayId& id, const Registration& r) {
  by_address_.emplace(r.address, id);
  count_up(per_host_, host_of(r.address));
  if (r.room != kNoRoom) count_up(per_room_, r.room);
}

void RelayCore::unlist(const akis::wire::RelayId& id, const Registration& r, bool keep_cards) {
  auto [at, end] = by_address_.equal_range(r.address);
  for (; at != end; ++at) {
    if (at->second == id) {
      by_address_.erase(at);
      break;
    }
  }
  count_down(per_host_, host_of(r.address));
  if (r.room != kNoRoom) count_down(per_room_, r.room);
  if (!keep_cards) rooms_.leave_all(id);
}

void RelayCore::sweep(std::int64_t now_micros) {
  for (auto at = by_id_.begin(); at != by_id_.end();) {
    const auto next = std::next(at);
    if (now_micros - at->second.renewed_micros >= kRegistrationLifeMicros) forget(at);
    at = next;
  }
  rooms_.sweep(now_micros);
}

bool RelayCore::registered_at(const platform::SocketAddress& from, std::int64_t now_micros) const {
  auto [at, end] = by_address_.equal_range(from);
  for (; at != end; ++at) {
    const auto r = by_id_.find(at->second);
    if (r != by_id_.end() && r->second.address == from &&
        now_micros - r->second.renewed_micros < kRegistrationLifeMicros)
      return true;
  }
  return false;
}

std::optional<Drop> RelayCore::refuse_move(const Registration* r, const platform::SocketAddress& from,
                                           RoomTag room, std::int64_t now_micros) const noexcept {
  // The probe proves that `from` is real, not that it owns the id: while the id's own address
  // keeps renewing it, nobody else gets it.
  if (r != nullptr && now_micros - r->renewed_micros < kLiveMicros) return Drop::IdLiveElsewhere;
  // A registration that moves within its host or its room does not add to that count.
  const bool same_host = r != nullptr && host_of(r->address) == host_of(from);
  if (!same_host && registrations_from(from) >= settings_.max_per_address) return Drop::AddressFull;
  const bool same_room = r != nullptr && r->room == room;
  if (room != kNoRoom && !same_room && registrations_in(room) >= settings_.max_per_room)
    return Drop::RoomFull;
  return std::nullopt;
}

std::optional<Outgoing> RelayCore::handle(common::Bytes datagram, const platform::SocketAddress& from,
                                          std::int64_t now_micros, std::int64_t now_seconds) {
  const auto frame = akis::wire::classify_relay_frame(datagram);
  if (!frame) return drop(Drop::NotARelayFrame);
  const auto addressed = akis::wire::split_addressed(*frame);
  if (!addressed) return drop(Drop::NotForARelay);
  // No sealed packet is this large, so its DELIVER could not be built: dropped before it costs
  // any budget.
  if (frame->type == RelayFrameType::Forward && datagram.size() > akis::wire::kMaxForwardSize)
    return drop(Drop::ForwardTooLarge);
  // A card no member could have sealed: dropped as early.
  std::optional<akis::wire::RoomPut> put;
  if (frame->type == RelayFrameType::RoomPut) {
    put = akis::wire::split_room_put(*frame);
    if (!put) return drop(Drop::BadCardSize);
  }
  Bucket& source = source_buckets_[source_bucket(from)];
  if (!take(source, settings_.source_rate, settings_.source_burst, now_micros))
    return drop(Drop::SourceOverBudget);
  expire_due(now_micros);
  switch (frame->type) {
    case RelayFrameType::Register:
      return on_register(*akis::wire::split_register(*frame), datagram.size(), from, now_micros, now_seconds);
    case RelayFrameType::ProbeReply:
      return on_probe_reply(*akis::wire::split_probe_reply(*frame), from, now_micros, now_seconds);
    case RelayFrameType::Forward:
      return on_forward(*addressed, from, now_micros);
    case RelayFrameType::RoomPut:
      return on_room_put(*put, datagram.size(), from, now_micros, now_seconds);
    case RelayFrameType::RoomGet:
      return on_room_get(*akis::wire::split_room_get(*frame), from, now_micros, now_seconds);
    default:
      return drop(Drop::NotForARelay);
  }
}

std::optional<Outgoing> RelayCore::registered(const akis::wire::RelayId& id,
                                              const akis::wire::RegisterNonce& nonce,
                                              const platform::SocketAddress& to, std::int64_t now_seconds) {
  ++counters_.registered;
  return send(to, akis::wire::build_registered_frame(nonce, room_cookie(key_, id, to, now_seconds), out_));
}

std::optional<Outgoing> RelayCore::on_register(const akis::wire::Register& reg, std::size_t size,
                                               const platform::SocketAddress& from, std::int64_t now_micros,
                                               std::int64_t now_seconds) {
  RoomTag room = kNoRoom;
  if (!settings_.open_mode) {
    const CheckedTicket ticket = check_ticket(key_, reg.ticket, now_seconds);
    if (ticket.check != TicketCheck::Valid) return drop(Drop::BadTicket);
    room = ticket.bound_room ? bound_room_tag(key_, *ticket.bound_room) : room_tag(key_, ticket.room);
  }
  // Both answers are of one size; a REGISTER smaller than that gets neither.
  static_assert(akis::wire::kProbeSize == akis::wire::kRegisteredSize);
  if (size < akis::wire::kRegisteredSize) return drop(Drop::TooSmallToProbe);
  Registration* r = live(reg.sender, now_micros);
  if (r != nullptr && r->address == from) {
    if (r->room != room) {
      // A renewal with a ticket of another room: the registration follows it, its cards do not.
      if (room != kNoRoom && registrations_in(room) >= settings_.max_per_room) return drop(Drop::RoomFull);
      unlist(reg.sender, *r);
      r->room = room;
      list(reg.sender, *r);
    }
    r->renewed_micros = now_micros;  // a renewal from the proven address
    return registered(reg.sender, reg.nonce, from, now_seconds);
  }
  // A new id, or a known id from a new address: refused while the id is live elsewhere or a
  // limit is reached, else the address proves itself first.
  if (const auto refused = refuse_move(r, from, room, now_micros)) return drop(*refused);
  ++counters_.probes;
  return send(from,
              akis::wire::build_probe_frame(probe_token(key_, reg.sender, from, now_seconds, room), out_));
}

std::optional<Outgoing> RelayCore::on_probe_reply(const akis::wire::ProbeReply& reply,
                                                  const platform::SocketAddress& from,
                                                  std::int64_t now_micros, std::int64_t now_seconds) {
  const auto room = probe_token_room(key_, reply.sender, from, now_seconds, reply.token);
  if (!room) return drop(Drop::WrongProbe);
  Registration* r = live(reply.sender, now_micros);
  if (r != nullptr && r->address == from) {
    r->renewed_micros = now_micros;  // a second reply from where it already is
    return registered(reply.sender, reply.nonce, from, now_seconds);
  }
  // Checked again: the id's own address may have renewed since the PROBE went out, and others
  // may have filled the host's or the room's share meanwhile.
  if (const auto refused = refuse_move(r, from, *room, now_micros)) return drop(*refused);
  if (r == nullptr) {
    // Lapsed registrations have made way already (expire_due, at most a second late).
    if (by_id_.size() >= settings_.max_registrations) return drop(Drop::TableFull);
    r = &by_id_[reply.sender];
    r->expiry = expiry_.add(reply.sender, now_micros + kRegistrationLifeMicros);
  } else {
    // Moved (a NAT that mapped the engine anew): its old address no longer speaks for it. Its cards
    // stay while its ticket's room does.
    unlist(reply.sender, *r, r->room == *room);
  }
  r->address = from;
  r->room = *room;
  r->renewed_micros = now_micros;
  list(reply.sender, *r);
  return registered(reply.sender, reply.nonce, from, now_seconds);
}

std::optional<Outgoing> RelayCore::on_forward(const akis::wire::AddressedPayload& p,
                                              const platform::SocketAddress& from, std::int64_t now_micros) {
  // The sender must hold a live registration at this very address.
  if (!registered_at(from, now_micros)) return drop(Drop::UnregisteredSource);
  Registration* destination = live(p.id, now_micros);
  if (destination == nullptr) return drop(Drop::UnknownDestination);
  if (!take(destination->destination_budget, settings_.destination_rate, settings_.destination_burst,
            now_micros))
    return drop(Drop::DestinationOverBudget);
  const std::size_t size = akis::wire::build_deliver_frame(p.rest, out_);
  if (size == 0) return drop(Drop::ForwardTooLarge);  // not reached: the size was checked first
  ++counters_.delivered;
  return send(destination->address, size);
}

void RelayCore::expire_room(const akis::wire::RoomId& room, std::int64_t now_micros) {
  rooms_.expire(room, now_micros);
  // A member whose registration lapsed takes its cards along (`live` removes it); the ids are
  // copied first, since that changes the room.
  std::array<akis::wire::RelayId, kMaxCardsPerRoom> members{};
  std::size_t n = 0;
  for (const auto& card : rooms_.cards(room))
    members[n++] = card.member;
  for (std::size_t i = 0; i < n; ++i)
    live(members[i], now_micros);
}

std::optional<Drop> RelayCore::refuse_room_frame(const akis::wire::RelayId& sender,
                                                 const akis::wire::RoomCookie& cookie,
                                                 const akis::wire::RoomId& room, bool any_room,
                                                 const platform::SocketAddress& from, std::int64_t now_micros,
                                                 std::int64_t now_seconds) {
  // Only the engine at its registration's own address speaks for its id, and only who reads the
  // relay's answers there (the cookie): an address alone is easily claimed.
  const Registration* r = live(sender, now_micros);
  if (r == nullptr || !(r->address == from)) return Drop::RoomStranger;
  if (!room_cookie_matches(key_, sender, from, now_seconds, cookie)) return Drop::StaleCookie;
  // A room's seats are its band's: whoever holds a ticket of another room, or of none, learns
  // nothing of this one, not even whether it exists or the table is full.
  if (!any_room && !settings_.open_mode && r->room != bound_room_tag(key_, room))
    return Drop::RoomNotOnTicket;
  return std::nullopt;
}

std::optional<Outgoing> RelayCore::on_room_put(const akis::wire::RoomPut& put, std::size_t size,
                                               const platform::SocketAddress& from, std::int64_t now_micros,
                                               std::int64_t now_seconds) {
  if (const auto refused = refuse_room_frame(put.sender, put.cookie, put.room, put.card.empty(), from,
                                             now_micros, now_seconds))
    return drop(*refused);
  expire_room(put.room, now_micros);
  const auto kept = rooms_.put(put.room, put.sender, put.card, now_micros);
  const auto full = [&](Drop why, akis::wire::RoomFullWhy told) {
    drop(why);
    // A ROOM_FULL is smaller than any ROOM_PUT with a card (static_assert in the wire format).
    const std::size_t n = akis::wire::build_room_full_frame(put.room, told, out_);
    return n <= size ? send(from, n) : std::nullopt;
  };
  switch (kept) {
    case RoomTable::Put::Kept:
      ++counters_.cards_put;
      return std::nullopt;
    case RoomTable::Put::Left:
      return std::nullopt;
    case RoomTable::Put::MembersFull:
      return full(Drop::RoomMembersFull, akis::wire::RoomFullWhy::Members);
    case RoomTable::Put::RoomsFull:
      return full(Drop::RoomTableFull, akis::wire::RoomFullWhy::Rooms);
    case RoomTable::Put::MemberInMany:
      return drop(Drop::TooManyRooms);
    case RoomTable::Put::TooLarge:
      return drop(Drop::BadCardSize);
  }
  return std::nullopt;
}

std::optional<Outgoing> RelayCore::on_room_get(const akis::wire::RoomGet& get,
                                               const platform::SocketAddress& from, std::int64_t now_micros,
                                               std::int64_t now_seconds) {
  if (const auto refused =
          refuse_room_frame(get.sender, get.cookie, get.room, false, from, now_micros, now_seconds))
    return drop(*refused);
  expire_room(get.room, now_micros);
  const auto& cards = rooms_.cards(get.room);
  // Only a member reads the room: someone who knows a room id but has no card there learns nothing,
  // not even whether the room exists.
  const bool member = std::any_of(cards.begin(), cards.end(),
                                  [&](const RoomTable::Card& c) { return c.member == get.sender; });
  if (!member) return drop(Drop::NotInRoom);
  if (get.index >= cards.size()) return drop(Drop::NoSuchCard);
  const RoomTable::Card& card = cards[get.index];
  const std::size_t n = akis::wire::build_room_card_frame(get.index, static_cast<std::uint8_t>(cards.size()),
                                                          card.member, card.sealed(), out_);
  if (n == 0) return drop(Drop::BadCardSize);  // not reached: only cards of a sealed card's size are kept
  ++counters_.cards_sent;
  return send(from, n);  // never larger than the ROOM_GET: it is padded to the largest ROOM_CARD
}

}  // namespace varnik::relay
