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

// "host:port" split in two: "[inside]:port" (the brackets removed, `bracketed` set) or, without a
// leading bracket, everything before the last colon. The port is one or more decimal digits with
// a value up to 65535; the host is not checked and may be empty. Any thread; never allocates.
struct HostAndPort {
  std::string_view host;
  std::uint16_t port = 0;
  bool bracketed = false;
};
std::optional<HostAndPort> split_host_port(std::string_view text) noexcept;

// A socket address as people write it: "a.b.c.d:port" (dotted-decimal IPv4 only: no shorthand
// forms, no leading zeros) or "[v6]:port" (an IPv6 literal in brackets, no zone). Host names are
// not resolved. Any thread; allocates.
std::optional<SocketAddress> parse_socket_address(std::string_view text);

// A Host header naming this machine's loopback with `port`: "127.x.x.x:port" or "[::1]:port". A page
// that reaches a loopback server through a DNS name pointed at 127.0.0.1 cannot send one. Any
// thread; allocates.
bool is_loopback_host(std::string_view host, std::uint16_t port);
// 127.0.0.0/8 or ::1. Any thread; does not allocate.
bool is_loopback(const SocketAddress& address) noexcept;

// Same family, address and port (and, for IPv6, scope): what "the same address" means throughout.
inline bool same_endpoint(const SocketAddress& a, const SocketAddress& b) noexcept {
  return a == b;
}
// Same family and IP, any port.
bool same_ip(const SocketAddress& a, const SocketAddress& b) noexcept;

}  // namespace varnik::platform
