/*
 * Tests a host text by splitting it, requiring the given port and handing the parsed address to
 * the check for socket addresses.
 */
#include <algorithm>

#include "platform/socket_address_text.hpp"

namespace varnik::platform {

bool is_loopback_host(std::string_view host, std::uint16_t port) {
  const std::optional<HostAndPort> split = split_host_port(host);
  if (!split || split->port != port) return false;
  const auto address = parse_ip_and_port(split->host, port);
  return address && is_loopback(*address);
}

bool is_loopback(const SocketAddress& address) noexcept {
  if (const auto* v4 = std::get_if<Ipv4Endpoint>(&address)) return v4->address[0] == 127;
  const auto& v6 = std::get<Ipv6Endpoint>(address).address;
  return std::all_of(v6.begin(), v6.end() - 1, [](std::uint8_t b) { return b == 0; }) && v6.back() == 1;
}

}  // namespace varnik::platform
