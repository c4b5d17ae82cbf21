#pragma once
// Socket addresses as text: "a.b.c.d:port" and "[v6]:port" (the usual forms), and back.

#include <optional>
#include <string>
#include <string_view>

#include "platform/socket_address.hpp"

namespace varnik::platform {

// Any thread; allocates.
std::string to_text(const SocketAddress& address);
std::string to_text(const Ipv4Endpoint& address);
// Only the IP part: "a.b.c.d" or the IPv6 text without brackets.
std::string ip_text(const SocketAddress& address);

// An IP literal (IPv4 dotted quad or IPv6, without brackets) and a port. Any thread; allocates.
std::optional<SocketAddress> parse_ip_and_port(std::string_view ip, std::uint16_t port);

// Same family, address and port (and, for IPv6, scope): what "the same address" means throughout.
inline bool same_endpoint(const SocketAddress& a, const SocketAddress& b) noexcept {
  return a == b;
}
// Same family and IP, any port.
bool same_ip(const SocketAddress& a, const SocketAddress& b) noexcept;

}  // namespace varnik::platform
