/*
 * Keeps each room's cards in a vector, with a reverse index from member to its rooms, an expiry
 * wheel entry per card and a running card count. Adding or removing a card updates all four
 * together, because the per-member limit, `leave_all` and `on_due` find one through another. A
 * card's age runs from its latest put; lapsed cards are taken out through the wheel, for one room
 * by `expire`, or for the whole table by `sweep`.
 */
#include "relay/room_table.hpp"

#include <algorithm>

namespace varnik::relay {

const std::vector<RoomTable::Card> RoomTable::kNoCards;

std::size_t RoomTable::RoomHash::operator()(const akis::wire::RoomId& room) const noexcept {
  return static_cast<std::size_t>(keyed_hash(key, room));
}

std::size_t RoomTable::MemberHash::operator()(const akis::wire::RelayId& member) const noexcept {
  return static_cast<std::size_t>(keyed_hash(key, member));
}

// A per-member limit of 0 is raised to 1, but `max_rooms` stays as given: at 0 no room can be
// created.
RoomTable::RoomTable(const HashKey& hash_key, std::size_t max_rooms, std::size_t max_rooms_per_member)
    : max_rooms_(max_rooms),
      max_rooms_per_member_(std::max<std::size_t>(max_rooms_per_member, 1)),
      rooms_(0, RoomHash{hash_key}),
      by_member_(0, MemberHash{hash_key}) {
  rooms_.reserve(max_rooms_);
}

// Limits apply only to a new card, so a member can still replace its card in a full room. Lapsed
// cards count until removed, which is why RelayCore expires the room first.
RoomTable::Put RoomTable::put(const akis::wire::RoomId& room, const akis::wire::RelayId& member,
                              common::Bytes card, std::int64_t now_micros) {
  auto r = rooms_.find(room);
  std::vector<Card>* cards = r != rooms_.end() ? &r->second : nullptr;
  auto mine = cards != nullptr ? std::find_if(cards->begin(), cards->end(),
                                              [&](const Card& c) { return c.member == member; })
                               : std::vector<Card>::iterator{};
  const bool has_card = cards != nullptr && mine != cards->end();
  if (card.empty()) {
    if (has_card) remove(r, mine);
    return Put::Left;
  }
  if (card.size() > akis::wire::kMaxSealedCardSize) return Put::TooLarge;  // not reached: the wire's check
  if (!has_card) {
    if (cards != nullptr && cards->size() >= kMaxCardsPerRoom) return Put::MembersFull;
    const auto rooms_of_member = by_member_.find(member);
    if (rooms_of_member != by_member_.end() && rooms_of_member->second.size() >= max_rooms_per_member_)
      return Put::MemberInMany;
    if (cards == nullptr) {
      if (rooms_.size() >= max_rooms_) return Put::RoomsFull;
      // Created only after every check has passed and filled at once, so no refusal leaves an
      // empty room behind.
      cards = &rooms_[room];
    }
    by_member_[member].push_back(room);
    // The insertion may reallocate the vector, so `mine` must come from its result.
    mine = cards->insert(cards->end(), Card{});
    mine->member = member;
    mine->expiry = expiry_.add(CardKey{room, member}, now_micros + kCardLifeMicros);
    ++card_count_;
  }
  // A replacement leaves the wheel entry alone; `on_due` corrects it later. With life L, puts at 0
  // and 0.6 L come due at L, when the age is 0.4 L, and the entry moves to 1.6 L.
  mine->put_micros = now_micros;
  mine->size = card.size();
  std::copy(card.begin(), card.end(), mine->bytes.begin());
  return Put::Kept;
}

// The reference is to the live vector, so adding or removing cards can invalidate it. Removal also
// shifts positions: without card 1, card 2 is read at index 1.
const std::vector<RoomTable::Card>& RoomTable::cards(const akis::wire::RoomId& room) const noexcept {
  const auto r = rooms_.find(room);
  return r != rooms_.end() ? r->second : kNoCards;
}

void RoomTable::forget_room_of(const akis::wire::RelayId& member, const akis::wire::RoomId& room) noexcept {
  const auto m = by_member_.find(member);
  if (m == by_member_.end()) return;
  std::erase(m->second, room);
  if (m->second.empty()) by_member_.erase(m);
}

// The room goes last, since its key and vector are needed until then. Afterwards `at` is invalid,
// and so is `room` if it became empty.
void RoomTable::remove(Rooms::iterator room, std::vector<Card>::iterator at) noexcept {
  forget_room_of(at->member, room->first);
  expiry_.remove(at->expiry);
  room->second.erase(at);
  --card_count_;
  if (room->second.empty()) rooms_.erase(room);
}

RoomTable::Rooms::iterator RoomTable::expire_at(Rooms::iterator room, std::int64_t now_micros) noexcept {
  auto& cards = room->second;
  for (auto at = cards.begin(); at != cards.end();) {
    if (now_micros - at->put_micros < kCardLifeMicros) {
      ++at;
      continue;
    }
    forget_room_of(at->member, room->first);
    expiry_.remove(at->expiry);
    at = cards.erase(at);
    --card_count_;
  }
  return cards.empty() ? rooms_.erase(room) : std::next(room);
}

void RoomTable::expire(const akis::wire::RoomId& room, std::int64_t now_micros) noexcept {
  const auto r = rooms_.find(room);
  if (r != rooms_.end()) expire_at(r, now_micros);
}

void RoomTable::leave_all(const akis::wire::RelayId& member) noexcept {
  // Each turn takes one room off the member's list (`remove` and `forget_room_of` both do).
  for (auto m = by_member_.find(member); m != by_member_.end(); m = by_member_.find(member)) {
    // Copied because `forget_room_of` erases the list element that a reference would point to.
    const akis::wire::RoomId room = m->second.back();
    const auto r = rooms_.find(room);
    const auto at = r != rooms_.end() ? std::find_if(r->second.begin(), r->second.end(),
                                                     [&](const Card& c) { return c.member == member; })
                                      : std::vector<Card>::iterator{};
    if (r != rooms_.end() && at != r->second.end())
      remove(r, at);
    else
      forget_room_of(member, room);
  }
}

// Neither lookup is checked: an entry left behind without its card would dereference an end
// iterator here.
void RoomTable::on_due(const CardKey& key, std::int64_t now_micros) noexcept {
  const auto r = rooms_.find(key.room);
  auto& cards = r->second;
  const auto at =
      std::find_if(cards.begin(), cards.end(), [&](const Card& c) { return c.member == key.member; });
  if (now_micros - at->put_micros >= kCardLifeMicros)
    remove(r, at);
  else
    expiry_.move(at->expiry, at->put_micros + kCardLifeMicros);
}

void RoomTable::expire_due(std::int64_t now_micros) noexcept {
  // Every entry is a card that is held: it is taken out with its card.
  expiry_.advance(now_micros, [&](const CardKey& key) { on_due(key, now_micros); });
}

void RoomTable::sweep(std::int64_t now_micros) noexcept {
  for (auto r = rooms_.begin(); r != rooms_.end();)
    r = expire_at(r, now_micros);
}

std::size_t RoomTable::rooms_of(const akis::wire::RelayId& member) const noexcept {
  const auto m = by_member_.find(member);
  return m != by_member_.end() ? m->second.size() : 0;
}

}  // namespace varnik::relay
