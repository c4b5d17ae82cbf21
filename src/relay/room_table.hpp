#pragma once
// The relay's rooms: for each room id, the sealed cards its members put, one per member (relay id),
// in the order they came. The relay cannot read a card; it keeps it until it lapses, 30 s after its
// last put, or until its member leaves (an empty card) or loses its registration (the frame handler
// calls `leave_all`). Lapsed cards are found by an expiry wheel, at a constant cost per card; a
// room's own lapsed cards also go whenever that room is looked at. Bounded: kMaxCardsPerRoom cards a room,
// `max_rooms` rooms, and at most `max_rooms_per_member` rooms for one relay id, so that one engine cannot
// fill the table; at most 1024 x 16 cards of 600 bytes with the defaults. Single-threaded: the frame
// handler's thread owns it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "akis/wire/relay_frame.hpp"
#include "common/bytes.hpp"
#include "relay/expiry_wheel.hpp"
#include "relay/keyed_hash.hpp"

namespace varnik::relay {

// A band of up to 16 players; the engine's peer table holds 16.
inline constexpr std::size_t kMaxCardsPerRoom = 16;
// A card lapses this long after its last put (engines put theirs again well within it).
inline constexpr std::int64_t kCardLifeMicros = 30'000'000;

static_assert(kMaxCardsPerRoom <= 255, "a ROOM_CARD's count is one byte");

class RoomTable {
 public:
  struct CardKey {
    akis::wire::RoomId room{};
    akis::wire::RelayId member{};
  };
  struct Card {
    akis::wire::RelayId member{};
    std::int64_t put_micros = 0;
    ExpiryWheel<CardKey>::Entry expiry{};
    std::size_t size = 0;
    std::array<std::uint8_t, akis::wire::kMaxSealedCardSize> bytes{};
    common::Bytes sealed() const noexcept { return {bytes.data(), size}; }
  };

  // Allocates its tables. `hash_key` keys them, as the registrations' tables. Owning thread.
  RoomTable(const HashKey& hash_key, std::size_t max_rooms, std::size_t max_rooms_per_member);

  enum class Put : std::uint8_t {
    Kept,          // a new card, or a member's card replaced in its place
    Left,          // an empty card: the member's card is gone (if it had one)
    MembersFull,   // a new member for a room of kMaxCardsPerRoom cards
    RoomsFull,     // a new room while max_rooms are held
    MemberInMany,  // a new room for a member already in max_rooms_per_member
    TooLarge,      // a card over kMaxSealedCardSize (the frame handler drops those first)
  };
  // Keeps `card` (kMinSealedCardSize to kMaxSealedCardSize bytes) as `member`'s card in `room`, or
  // takes `member`'s card out when `card` is empty. Lapsed cards are not looked at: `expire` the room
  // first. Owning thread; allocates for a new room or member.
  Put put(const akis::wire::RoomId& room, const akis::wire::RelayId& member, common::Bytes card,
          std::int64_t now_micros);

  // The cards of `room` in order; empty when there is no such room. Valid until the next change.
  // Owning thread; never allocates.
  const std::vector<Card>& cards(const akis::wire::RoomId& room) const noexcept;

  // Takes out the cards of `room` that have lapsed. Owning thread; never allocates.
  void expire(const akis::wire::RoomId& room, std::int64_t now_micros) noexcept;
  // Takes out every card of `member` (its registration lapsed or moved). Owning thread.
  void leave_all(const akis::wire::RelayId& member) noexcept;
  // Takes out the cards whose second of lapsing has passed by `now_micros`, at a constant cost per
  // card and life. Owning thread; never allocates.
  void expire_due(std::int64_t now_micros) noexcept;
  // Takes out every lapsed card, looking at them all. Owning thread.
  void sweep(std::int64_t now_micros) noexcept;

  std::size_t rooms() const noexcept { return rooms_.size(); }
  std::size_t cards() const noexcept { return card_count_; }
  // The rooms `member` has a card in. Owning thread; never allocates.
  std::size_t rooms_of(const akis::wire::RelayId& member) const noexcept;

 private:
  struct RoomHash {
    HashKey key;
    std::size_t operator()(const akis::wire::RoomId& room) const noexcept;
  };
  struct MemberHash {
    HashKey key;
    std::size_t operator()(const akis::wire::RelayId& member) const noexcept;
  };
  using Rooms = std::unordered_map<akis::wire::RoomId, std::vector<Card>, RoomHash>;

  // Takes out the card at `at` of the room at `room`, and the room when it is left empty.
  void remove(Rooms::iterator room, std::vector<Card>::iterator at) noexcept;
  // Takes out the lapsed cards of the room at `room`; the next room.
  Rooms::iterator expire_at(Rooms::iterator room, std::int64_t now_micros) noexcept;
  void forget_room_of(const akis::wire::RelayId& member, const akis::wire::RoomId& room) noexcept;
  // The wheel's look at one card.
  void on_due(const CardKey& key, std::int64_t now_micros) noexcept;

  std::size_t max_rooms_;
  std::size_t max_rooms_per_member_;
  Rooms rooms_;
  // The rooms each member has a card in, for `leave_all` and the per-member bound.
  std::unordered_map<akis::wire::RelayId, std::vector<akis::wire::RoomId>, MemberHash> by_member_;
  std::size_t card_count_ = 0;
  ExpiryWheel<CardKey> expiry_;
  static const std::vector<Card> kNoCards;
};

}  // namespace varnik::relay
