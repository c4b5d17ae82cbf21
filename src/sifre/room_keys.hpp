#pragma once
// What a room's secret gives: the room id, which is all the relay knows of the room, and the key its
// members seal their cards with. Both are keyed BLAKE2b of a fixed text under the secret:
//   room id  = BLAKE2b-128, key = secret, over "varnik oda kimligi"
//   card key = BLAKE2b-256, key = secret, over "varnik oda karti"
// so that neither tells anything of the secret or of the other.

#include <array>
#include <cstddef>
#include <cstdint>

namespace varnik::sifre {

inline constexpr std::size_t kRoomSecretSize = 32;
inline constexpr std::size_t kRoomIdSize = 16;
inline constexpr std::size_t kCardKeySize = 32;

using RoomSecret = std::array<std::uint8_t, kRoomSecretSize>;
using RoomId = std::array<std::uint8_t, kRoomIdSize>;
using CardKey = std::array<std::uint8_t, kCardKeySize>;

struct RoomKeys {
  RoomId room_id{};
  CardKey card_key{};
};

// Pure; any thread; never allocates.
RoomKeys derive_room_keys(const RoomSecret& secret) noexcept;

}  // namespace varnik::sifre
