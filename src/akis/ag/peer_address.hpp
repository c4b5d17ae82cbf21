#pragma once
// Which addresses the engine sends to when a code, a card or the page names them: one host each.
// Unspecified, broadcast and multicast addresses, port 0 and the engine's own socket are refused,
// so that nobody can make the engine send to a whole network or to itself.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/socket_address.hpp"

namespace varnik::akis::ag {

// The engine's own socket, as far as it knows it.
struct OwnAddresses {
  std::uint16_t port = 0;                                  // the engine's UDP port
  std::optional<std::string> lan_address;                  // IPv4 text
  std::optional<platform::Ipv4Endpoint> external_address;  // as STUN saw it
};

// Why `address` is no peer's (a short Turkish reason for the log), or none when it may be one.
// Pure; any thread; allocates only for the reason.
std::optional<std::string> refused_peer_address(const platform::SocketAddress& address,
                                                const OwnAddresses& own);

}  // namespace varnik::akis::ag
