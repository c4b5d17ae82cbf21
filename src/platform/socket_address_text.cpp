/*
 * Turns socket addresses into text and back, and compares them by IP alone. Whole addresses are
 * read in two steps: split_host_port cuts the text and checks the port without judging the host,
 * then parse_socket_address accepts that host only as an IP literal. parse_ip_and_port takes the
 * two parts already separated and tries both families. Text from to_text can be read back by
 * parse_socket_address, except that an IPv6 flow_info and scope_id are not written.
 */
#include "platform/socket_address_text.hpp"

#if defined(_WIN32)
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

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
  return "[" + ip_text(address) + "]:" + std::to_string(std::get<Ipv6Endpoint>(address).port);
}

std::string to_text(const Ipv4Endpoint& address) {
  return to_text(SocketAddress{address});
}

std::optional<SocketAddress> parse_ip_and_port(std::string_view ip, std::uint16_t port) {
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

std::optional<HostAndPort> split_host_port(std::string_view text) noexcept {
  HostAndPort split;
  std::string_view digits;
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view rest = text.substr(close + 1);
    // A colon must follow the bracket directly, so [::1] and [::1]80 are both refused.
    if (rest.empty() || rest.front() != ':') return std::nullopt;
    split.host = text.substr(1, close - 1);
    split.bracketed = true;
    digits = rest.substr(1);
  } else {
    // The last colon separates the port, so ::1:80 splits into host ::1 and port 80, and :80 gives
    // an empty host.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    split.host = text.substr(0, colon);
    digits = text.substr(colon + 1);
  }
  if (digits.empty()) return std::nullopt;
  std::uint32_t port = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after each digit so that a long run cannot overflow: port is at most 65535 before a
    // step, hence at most 655359 after it. 65536 is refused, while 0 and leading zeros, as in
    // 0080, pass.
    if (port > 65535) return std::nullopt;
  }
  split.port = static_cast<std::uint16_t>(port);
  return split;
}

std::optional<SocketAddress> parse_socket_address(std::string_view text) {
  const std::optional<HostAndPort> split = split_host_port(text);
  if (!split) return std::nullopt;
  // inet_pton takes dotted-decimal IPv4 only and IPv6 literals without zone.
  const std::string literal(split->host);
  if (!split->bracketed) {
    Ipv4Endpoint v4;
    if (::inet_pton(AF_INET, literal.c_str(), v4.address.data()) != 1) return std::nullopt;
    v4.port = split->port;
    return SocketAddress{v4};
  }
  Ipv6Endpoint v6;
  if (::inet_pton(AF_INET6, literal.c_str(), v6.address.data()) != 1) return std::nullopt;
  v6.port = split->port;
  return SocketAddress{v6};
}

bool same_ip(const SocketAddress& a, const SocketAddress& b) noexcept {
  // An IPv4 address never equals its IPv6-mapped form, because the families are compared first.
  if (a.index() != b.index()) return false;
  if (const auto* v4 = std::get_if<Ipv4Endpoint>(&a)) return v4->address == std::get<Ipv4Endpoint>(b).address;
  return std::get<Ipv6Endpoint>(a).address == std::get<Ipv6Endpoint>(b).address;
}

}  // namespace varnik::platform
