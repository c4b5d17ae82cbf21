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
  return hash_address(hash_key_, address) % source_buckets_.size();
}

RelayCore::Registration* RelayCore::live(const akis::wire::RelayId& id, std::int64_t now_micros) {
  const auto it = by_id_.find(id);
  if (it == by_id_.end()) return nullptr;
  if (now_micros - it->second.renewed_micros >= kRegistrationLifeMicros) {
    unlist(id, it->second);
    by_id_.erase(it);
    return nullptr;
  }
  return &it->second;
}

void RelayCore::list(const akis::wire::RelayId& id, const Registration& r) {
  by_address_.emplace(r.address, id);
  count_up(per_host_, host_of(r.address));
  if (r.room != kNoRoom) count_up(per_room_, r.room);
}

void RelayCore::unlist(const akis::wire::RelayId& id, const Registration& r) {
  auto [at, end] = by_address_.equal_range(r.address);
  for (; at != end; ++at) {
    if (at->second == id) {
      by_address_.erase(at);
      break;
    }
  }
  count_down(per_host_, host_of(r.address));
  if (r.room != kNoRoom) count_down(per_room_, r.room);
  rooms_.leave_all(id);
}

void RelayCore::sweep(std::int64_t now_micros) {
  std::erase_if(by_id_, [&](const auto& entry) {
    const bool lapsed = now_micros - entry.second.renewed_micros >= kRegistrationLifeMicros;
    if (lapsed) unlist(entry.first, entry.second);
    return lapsed;
  });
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
  switch (frame->type) {
    case RelayFrameType::Register:
      return on_register(*addressed, datagram.size(), from, now_micros, now_seconds);
    case RelayFrameType::ProbeReply:
      return on_probe_reply(*addressed, from, now_micros, now_seconds);
    case RelayFrameType::Forward:
      return on_forward(*addressed, from, now_micros);
    case RelayFrameType::RoomPut:
      return on_room_put(*put, datagram.size(), from, now_micros);
    case RelayFrameType::RoomGet:
      return on_room_get(*akis::wire::split_room_get(*frame), from, now_micros);
    default:
      return drop(Drop::NotForARelay);
  }
}

std::optional<Outgoing> RelayCore::on_register(const akis::wire::AddressedPayload& p, std::size_t size,
                                               const platform::SocketAddress& from, std::int64_t now_micros,
                                               std::int64_t now_seconds) {
  RoomTag room = kNoRoom;
  if (!settings_.open_mode) {
    const CheckedTicket ticket = check_ticket(key_, p.rest, now_seconds);
    if (ticket.check != TicketCheck::Valid) return drop(Drop::BadTicket);
    room = room_tag(key_, ticket.room);
  }
  Registration* r = live(p.id, now_micros);
  if (r != nullptr && r->address == from) {
    r->renewed_micros = now_micros;  // a renewal from the proven address
    ++counters_.registered;
    return send(from, akis::wire::build_registered_frame(out_));
  }
  // A new id, or a known id from a new address: refused while the id is live elsewhere or a
  // limit is reached, else the address proves itself first.
  if (const auto refused = refuse_move(r, from, room, now_micros)) return drop(*refused);
  if (size < akis::wire::kProbeSize) return drop(Drop::TooSmallToProbe);
  ++counters_.probes;
  return send(from, akis::wire::build_probe_frame(probe_token(key_, p.id, from, now_seconds, room), out_));
}

std::optional<Outgoing> RelayCore::on_probe_reply(const akis::wire::AddressedPayload& p,
                                                  const platform::SocketAddress& from,
                                                  std::int64_t now_micros, std::int64_t now_seconds) {
  akis::wire::ProbeToken token{};
  if (p.rest.size() != token.size()) return drop(Drop::WrongProbe);
  std::copy_n(p.rest.begin(), token.size(), token.begin());
  const auto room = probe_token_room(key_, p.id, from, now_seconds, token);
  if (!room) return drop(Drop::WrongProbe);
  Registration* r = live(p.id, now_micros);
  if (r != nullptr && r->address == from) {
    r->renewed_micros = now_micros;  // a second reply from where it already is
    ++counters_.registered;
    return send(from, akis::wire::build_registered_frame(out_));
  }
  // Checked again: the id's own address may have renewed since the PROBE went out, and others
  // may have filled the host's or the room's share meanwhile.
  if (const auto refused = refuse_move(r, from, *room, now_micros)) return drop(*refused);
  if (r == nullptr) {
    if (by_id_.size() >= settings_.max_registrations) sweep(now_micros);
    if (by_id_.size() >= settings_.max_registrations) return drop(Drop::TableFull);
    r = &by_id_[p.id];
  } else {
    unlist(p.id, *r);  // moved: its old address no longer speaks for it
  }
  r->address = from;
  r->room = *room;
  r->renewed_micros = now_micros;
  list(p.id, *r);
  ++counters_.registered;
  return send(from, akis::wire::build_registered_frame(out_));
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

std::optional<Outgoing> RelayCore::on_room_put(const akis::wire::RoomPut& put, std::size_t size,
                                               const platform::SocketAddress& from, std::int64_t now_micros) {
  // Only the engine at its registration's own address speaks for its id.
  const Registration* sender = live(put.sender, now_micros);
  if (sender == nullptr || !(sender->address == from)) return drop(Drop::RoomStranger);
  expire_room(put.room, now_micros);
  auto kept = rooms_.put(put.room, put.sender, put.card, now_micros);
  if (kept == RoomTable::Put::RoomsFull) {
    sweep(now_micros);  // rooms whose members all lapsed make way (the sender, live, stays)
    kept = rooms_.put(put.room, put.sender, put.card, now_micros);
  }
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
                                               const platform::SocketAddress& from, std::int64_t now_micros) {
  const Registration* sender = live(get.sender, now_micros);
  if (sender == nullptr || !(sender->address == from)) return drop(Drop::RoomStranger);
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
