#pragma once
// The 24 bytes of a PROBE, by which the relay checks that a REGISTER really came from the address
// it names, and learns back the room of the ticket that REGISTER carried:
//   room tag (8, little-endian) | keyed BLAKE2b (16) of the relay id, the source address, a coarse
//   time and the room tag
// so that the relay keeps nothing for a source before its PROBE_REPLY comes back with them. And the
// cookie of a REGISTERED, which the engine's room frames carry back: keyed BLAKE2b (16) of the relay
// id, the source address and a coarse time, so that only who reads the relay's answers at that
// address can speak for that id in a room.

#include <cstdint>
#include <optional>
#include <string_view>

#include "akis/wire/relay_frame.hpp"
#include "platform/socket_address.hpp"
#include "relay/relay_key.hpp"

namespace varnik::relay {

// A token stays good for this long at least and twice this long at most.
inline constexpr std::int64_t kProbeWindowSeconds = 10;

// A cookie stays good for this long at least and twice this long at most; engines renew every 5 s
// and take the newest, and send room frames only while their latest confirmation is at most 16 s
// old, so that its cookie is still good.
inline constexpr std::int64_t kCookieWindowSeconds = 20;

// A ticket's room as a probe carries it and the relay counts it: a keyed digest of the room's name,
// or of the room id a bound ticket names (under another context, so that the two never meet), never
// 0; 0 is no room.
using RoomTag = std::uint64_t;
inline constexpr RoomTag kNoRoom = 0;

// The tag of `room` (kNoRoom for an empty one). Any thread; never allocates.
RoomTag room_tag(const RelayKey& key, std::string_view room) noexcept;
// The tag of a ticket bound to the room `room`. Any thread; never allocates.
RoomTag bound_room_tag(const RelayKey& key, const akis::wire::RoomId& room) noexcept;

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

// The cookie for `id` registered at `source` at `now_seconds`. Any thread; never allocates.
akis::wire::RoomCookie room_cookie(const RelayKey& key, const akis::wire::RelayId& id,
                                   const platform::SocketAddress& source, std::int64_t now_seconds) noexcept;

// True when `cookie` is the cookie of `id` at `source` for this cookie window or the one before
// (compared in constant time). Any thread; never allocates.
bool room_cookie_matches(const RelayKey& key, const akis::wire::RelayId& id,
                         const platform::SocketAddress& source, std::int64_t now_seconds,
                         const akis::wire::RoomCookie& cookie) noexcept;

}  // namespace varnik::relay
