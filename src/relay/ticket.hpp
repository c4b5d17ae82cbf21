#pragma once
// Tickets this relay mints and accepts: who holds one may register with the relay until it expires.
//   version (1) = 1 | expiry, seconds since 1970, little-endian (8) | room size (1) | room (0..64)
//   | tag (16): keyed BLAKE2b of everything before it
// or, bound to one room (what "varnik-relay room" mints), whose cards it alone may put and read:
//   version (1) = 2 | expiry (8) | room id (16) | tag (16)
// The engine carries a ticket as opaque bytes in its REGISTER frame.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "akis/wire/relay_frame.hpp"
#include "common/bytes.hpp"
#include "relay/relay_key.hpp"

namespace varnik::relay {

inline constexpr std::uint8_t kTicketVersion = 1;
inline constexpr std::size_t kTicketTagSize = 16;
inline constexpr std::size_t kMaxRoomSize = 64;
inline constexpr std::size_t kTicketFixedSize = 1 + 8 + 1 + kTicketTagSize;
inline constexpr std::size_t kMaxTicketSize = kTicketFixedSize + kMaxRoomSize;
inline constexpr std::uint8_t kBoundTicketVersion = 2;
inline constexpr std::size_t kBoundTicketSize = 1 + 8 + akis::wire::kRoomIdSize + kTicketTagSize;
static_assert(kTicketFixedSize == 26 && kMaxTicketSize == 90 && kBoundTicketSize == 41);

// A ticket valid until `expiry_seconds` (since 1970) for `room` (at most kMaxRoomSize bytes; longer
// is cut). Any thread; allocates.
std::vector<std::uint8_t> mint_ticket(const RelayKey& key, std::int64_t expiry_seconds,
                                      std::string_view room);

// A ticket valid until `expiry_seconds` for the room whose id is `room` only. Any thread; allocates.
std::vector<std::uint8_t> mint_room_ticket(const RelayKey& key, std::int64_t expiry_seconds,
                                           const akis::wire::RoomId& room);

enum class TicketCheck : std::uint8_t { Valid, Malformed, Forged, Expired };

struct CheckedTicket {
  TicketCheck check = TicketCheck::Malformed;
  std::string room;                              // set when Valid (empty for a bound ticket)
  std::optional<akis::wire::RoomId> bound_room;  // set when Valid and bound to a room
};

// Checks a ticket's form, then its tag (compared in constant time), then its expiry against
// `now_seconds`. Any thread; allocates only for the room.
CheckedTicket check_ticket(const RelayKey& key, common::Bytes ticket, std::int64_t now_seconds);

}  // namespace varnik::relay
