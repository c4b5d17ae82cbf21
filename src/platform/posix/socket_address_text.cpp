/*
 * Turns socket addresses into text and back, and compares two by IP alone. Both to_text overloads
 * build on ip_text, while parsing takes the IP and port separately and tries IPv4 before IPv6.
 */
#include "platform/socket_address_text.hpp"

#include <arpa/inet.h>

#include <cstring>

namespace varnik::platform {

std::string ip_text(const SocketAddress& address) {
  char buffer[INET6_ADDRSTRLEN] = {};
  if (const auto* v4 = std::get_if<Ipv4Endpoint>(&address)) {
    ::inet_ntop(AF_INET, v4->address.data(), buffer, sizeof buffer);
  } else {
    ::inet_ntop(AF_INET6, std::get<Ipv6Endpoint>(address).address.data(), buffer, sizeof buffer);
  }
  return buffer;
}

std::string to_text(const SocketAddress& address) {
  if (const auto* v4 = std::get_if<Ipv4Endpoint>(&address))
    return ip_text(address) + ":" + std::to_string(v4->port);
  // The brackets keep the port apart from the address's own colons: ::1 with port 80 gives
  // [::1]:80.
  return "[" + ip_text(address) + "]:" + std::to_string(std::get<Ipv6Endpoint>(address).port);
}

std::string to_text(const Ipv4Endpoint& address) {
  return to_text(SocketAddress{address});
}

std::optional<SocketAddress> parse_ip_and_port(std::string_view ip, std::uint16_t port) {
  // inet_pton needs a terminated string, which a string_view does not promise.
  const std::string text(ip);
  Ipv4Endpoint v4;
  if (::inet_pton(AF_INET, text.c_str(), v4.address.data()) == 1) {
    v4.port = port;
    return SocketAddress{v4};
  }
  Ipv6Endpoint v6;
  if (::inet_pton(AF_INET6, text.c_str(), v6.address.data()) == 1) {
    v6.port = port;
    return SocketAddress{v6};
  }
  return std::nullopt;
}

bool same_ip(const SocketAddress& a, const SocketAddress& b) noexcept {
  if (a.index() != b.index()) return false;
  if (const auto* v4 = std::get_if<Ipv4Endpoint>(&a)) return v4->address == std::get<Ipv4Endpoint>(b).address;
  return std::get<Ipv6Endpoint>(a).address == std::get<Ipv6Endpoint>(b).address;
}

}  // namespace varnik::platform
