#pragma once
// Start-up discovery of the engine's own addresses: the public one through STUN (on the engine's
// socket, so the mapping is the one peers will see) and the LAN one through the route to a probe
// address (nothing is sent to it).

#include <optional>
#include <string>

#include "akis/ag/engine_settings.hpp"
#include "akis/ag/stream_engine.hpp"
#include "platform/udp_socket.hpp"

namespace varnik::akis::ag {

struct Discovery {
  std::optional<platform::Ipv4Endpoint> external_address;
  NatKind nat_kind = NatKind::Unknown;
  std::optional<std::string> lan_address;
};

// Asks the servers in order, two attempts of 400 ms each, until two have answered. Restores the
// socket's read time-out. Set-up thread; blocks; allocates.
Discovery probe_public_address(const platform::UdpSocket& socket, const std::vector<StunServer>& servers);

// The local IP on the route to `probe` (an IPv4 literal), unless unspecified or loopback.
std::optional<std::string> probe_lan_address(const std::string& probe);

// "UDP {port} acildi; dis adres {external}, NAT {kind}, LAN {lan}".
std::string startup_line(std::uint16_t port, const Discovery& discovery);

}  // namespace varnik::akis::ag
