/*
 * Looks up a host name through getaddrinfo and pairs the first IPv4 address found with the
 * caller's port.
 */
#include "platform/udp_socket.hpp"

// Name resolution: the same call on every system.

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/windows/winsock.hpp"
#else
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstring>

namespace varnik::platform {

std::optional<Ipv4Endpoint> resolve_ipv4(const std::string& host, std::uint16_t port) {
#if defined(_WIN32)
  // Winsock must be started before getaddrinfo can work.
  if (!windows::winsock_ready()) return std::nullopt;
#endif
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Naming one socket type keeps getaddrinfo from listing the same address once per type.
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* list = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 || list == nullptr) return std::nullopt;
  std::optional<Ipv4Endpoint> result;
  for (const addrinfo* ai = list; ai != nullptr && !result; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET) continue;
    Ipv4Endpoint v4;
    // sin_addr is already in network order, as Ipv4Endpoint keeps it, so the four bytes are copied
    // without swapping.
    std::memcpy(v4.address.data(), &reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr, 4);
    v4.port = port;
    result = v4;
  }
  ::freeaddrinfo(list);
  return result;
}

}  // namespace varnik::platform
