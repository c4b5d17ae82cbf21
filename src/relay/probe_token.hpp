#pragma once
// The 16 bytes of a PROBE, by which the relay checks that a REGISTER really came from the address
// it names: a keyed BLAKE2b of the relay id, the source address and a coarse time, so that the
// relay keeps nothing for a source before its PROBE_REPLY comes back with them.

#include <cstdint>

#include "akis/wire/relay_frame.hpp"
#include "platform/socket_address.hpp"
#include "relay/relay_key.hpp"

namespace varnik::relay {

// A token stays good for this long at least and twice this long at most.
inline constexpr std::int64_t kProbeWindowSeconds = 10;

// The token for `id` registering from `source` at `now_seconds`. Any thread; never allocates.
akis::wire::ProbeToken probe_token(const RelayKey& key, const akis::wire::RelayId& id,
                                   const platform::SocketAddress& source, std::int64_t now_seconds) noexcept;

// True when `token` is the token of `id` at `source` for this time window or the one before
// (compared in constant time). Any thread; never allocates.
bool probe_token_matches(const RelayKey& key, const akis::wire::RelayId& id,
                         const platform::SocketAddress& source, std::int64_t now_seconds,
                         const akis::wire::ProbeToken& token) noexcept;

}  // namespace varnik::relay
