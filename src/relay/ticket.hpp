#pragma once
// Tickets this relay mints and accepts: who holds one may register with the relay until it expires.
//   version (1) = 1 | expiry, seconds since 1970, little-endian (8) | room size (1) | room (0..64)
//   | tag (16): keyed BLAKE2b of everything before it
// The engine carries a ticket as opaque bytes in its REGISTER frame.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.hpp"
#include "relay/relay_key.hpp"

namespace varnik::relay {

inline constexpr std::uint8_t kTicketVersion = 1;
inline constexpr std::size_t kTicketTagSize = 16;
inline constexpr std::size_t kMaxRoomSize = 64;
inline constexpr std::size_t kTicketFixedSize = 1 + 8 + 1 + kTicketTagSize;
inline constexpr std::size_t kMaxTicketSize = kTicketFixedSize + kMaxRoomSize;
static_assert(kTicketFixedSize == 26 && kMaxTicketSize == 90);

// A ticket valid until `expiry_seconds` (since 1970) for `room` (at most kMaxRoomSize bytes; longer
// is cut). Any thread; allocates.
std::vector<std::uint8_t> mint_ticket(const RelayKey& key, std::int64_t expiry_seconds,
                                      std::string_view room);

enum class TicketCheck : std::uint8_t { Valid, Malformed, Forged, Expired };

struct CheckedTicket {
  TicketCheck check = TicketCheck::Malformed;
  std::string room;  // set when Valid
};

// Checks a ticket's form, then its tag (compared in constant time), then its expiry against
// `now_seconds`. Any thread; allocates only for the room.
CheckedTicket check_ticket(const RelayKey& key, common::Bytes ticket, std::int64_t now_seconds);

}  // namespace varnik::relay
