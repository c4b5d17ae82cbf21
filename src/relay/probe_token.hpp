#pragma once
// The 16 bytes of a PROBE, by which the relay checks that a REGISTER really came from the address
// it names, and learns back the room of the ticket that REGISTER carried:
//   room tag (4, little-endian) | keyed BLAKE2b (12) of the relay id, the source address, a coarse
//   time and the room tag
// so that the relay keeps nothing for a source before its PROBE_REPLY comes back with them.

#include <cstdint>
#include <optional>
#include <string_view>

#include "akis/wire/relay_frame.hpp"
#include "platform/socket_address.hpp"
#include "relay/relay_key.hpp"

namespace varnik::relay {

// A token stays good for this long at least and twice this long at most.
inline constexpr std::int64_t kProbeWindowSeconds = 10;

// A ticket's room as a probe carries it and the relay counts it: a keyed digest of the room's name,
// never 0; 0 is no room.
using RoomTag = std::uint32_t;
inline constexpr RoomTag kNoRoom = 0;

// The tag of `room` (kNoRoom for an empty one). Any thread; never allocates.
RoomTag room_tag(const RelayKey& key, std::string_view room) noexcept;

// The token for `id` registering from `source` at `now_seconds` with a ticket of `room`. Any thread;
// never allocates.
akis::wire::ProbeToken probe_token(const RelayKey& key, const akis::wire::RelayId& id,
                                   const platform::SocketAddress& source, std::int64_t now_seconds,
                                   RoomTag room = kNoRoom) noexcept;

// The room tag `token` carries when it is the token of `id` at `source` for this time window or the
// one before (compared in constant time); nothing otherwise. Any thread; never allocates.
std::optional<RoomTag> probe_token_room(const RelayKey& key, const akis::wire::RelayId& id,
                                        const platform::SocketAddress& source, std::int64_t now_seconds,
                                        const akis::wire::ProbeToken& token) noexcept;

// True when `token` is the token of `id` at `source` for this time window or the one before. Any
// thread; never allocates.
inline bool probe_token_matches(const RelayKey& key, const akis::wire::RelayId& id,
                                const platform::SocketAddress& source, std::int64_t now_seconds,
                                const akis::wire::ProbeToken& token) noexcept {
  return probe_token_room(key, id, source, now_seconds, token).has_value();
}

}  // namespace varnik::relay
