#pragma once
// Socket addresses to and from the system's socket structures, for both socket layers (BSD sockets
// and Winsock, which share these structures). Internal to the platform layer.

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstring>
#include <optional>

#include "platform/socket_address.hpp"
#include "platform/udp_socket.hpp"

namespace varnik::platform {

// Fills `out` and returns the length of the structure used. Any thread; does not allocate.
inline int to_native(const SocketAddress& address, sockaddr_storage& out) noexcept {
  std::memset(&out, 0, sizeof out);
  if (const auto* v4 = std::get_if<Ipv4Endpoint>(&address)) {
    auto* sin = reinterpret_cast<sockaddr_in*>(&out);
    sin->sin_family = AF_INET;
    sin->sin_port = htons(v4->port);
    std::memcpy(&sin->sin_addr, v4->address.data(), 4);
    return sizeof(sockaddr_in);
  }
  const auto& v6 = std::get<Ipv6Endpoint>(address);
  auto* sin6 = reinterpret_cast<sockaddr_in6*>(&out);
  sin6->sin6_family = AF_INET6;
  sin6->sin6_port = htons(v6.port);
  sin6->sin6_flowinfo = htonl(v6.flow_info);
  sin6->sin6_scope_id = v6.scope_id;
  std::memcpy(&sin6->sin6_addr, v6.address.data(), 16);
  return sizeof(sockaddr_in6);
}

// An IPv4 or IPv6 address; nothing for any other family. Any thread; does not allocate.
inline std::optional<SocketAddress> from_native(const sockaddr_storage& in) noexcept {
  if (in.ss_family == AF_INET) {
    const auto* sin = reinterpret_cast<const sockaddr_in*>(&in);
    Ipv4Endpoint v4;
    std::memcpy(v4.address.data(), &sin->sin_addr, 4);
    v4.port = ntohs(sin->sin_port);
    return SocketAddress{v4};
  }
  if (in.ss_family == AF_INET6) {
    const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(&in);
    Ipv6Endpoint v6;
    std::memcpy(v6.address.data(), &sin6->sin6_addr, 16);
    v6.port = ntohs(sin6->sin6_port);
    v6.flow_info = ntohl(sin6->sin6_flowinfo);
    v6.scope_id = sin6->sin6_scope_id;
    return SocketAddress{v6};
  }
  return std::nullopt;
}

// What a receive of `size` bytes from `from` gives: the datagram, or (for a sender that is not IP,
// which nothing could answer) a time-out. Any thread; does not allocate.
inline Received received_datagram(std::size_t size, const sockaddr_storage& from) noexcept {
  Received result;
  const auto address = from_native(from);
  if (!address) {
    result.status = ReceiveStatus::TimedOut;
    return result;
  }
  result.status = ReceiveStatus::Ok;
  result.size = size;
  result.from = *address;
  return result;
}

}  // namespace varnik::platform
