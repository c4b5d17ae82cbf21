#pragma once
// A room card sealed for the room's members: XChaCha20-Poly1305 under the room's card key, a random
// nonce, and the room id and the sender's relay id as associated data, so that the relay, which
// carries the cards and knows both ids, can neither read a card nor pass it off as another member's
// or another room's.
//
//   0        24                 24+n    24+n+16
//   | nonce  | ciphertext        | tag   |        at most kMaxSealedCardSize bytes in all
//
//   associated data: room id (16) | sender's relay id (8)

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sifre/room_keys.hpp"

namespace varnik::sifre {

inline constexpr std::size_t kCardNonceSize = 24;
inline constexpr std::size_t kCardTagSize = 16;
inline constexpr std::size_t kCardSealOverhead = kCardNonceSize + kCardTagSize;
inline constexpr std::size_t kMaxSealedCardSize = 600;
inline constexpr std::size_t kMaxCardSize = kMaxSealedCardSize - kCardSealOverhead;
inline constexpr std::size_t kCardSenderIdSize = 8;

static_assert(kCardSealOverhead == 40 && kMaxCardSize == 560);

// A relay id (the same bytes as akis::wire::RelayId).
using CardSenderId = std::array<std::uint8_t, kCardSenderIdSize>;

// Nonce, ciphertext and tag of `card`; nothing when `card` is longer than kMaxCardSize or the
// system's random source failed. Any thread but the audio thread (the random source may block);
// allocates.
std::optional<std::vector<std::uint8_t>> seal_card(const CardKey& key, const RoomId& room,
                                                   const CardSenderId& sender,
                                                   std::span<const std::uint8_t> card);

// The card `sealed` holds when it was sealed under `key` for `room` by `sender`; nothing for anything
// else (a wrong size, key, room or sender, or a byte changed). Any thread; allocates.
std::optional<std::vector<std::uint8_t>> open_card(const CardKey& key, const RoomId& room,
                                                   const CardSenderId& sender,
                                                   std::span<const std::uint8_t> sealed);

}  // namespace varnik::sifre
