#pragma once
// Socket addresses between the platform's plain values and the event loop's. Any thread; does not
// allocate.

#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <variant>

#include "platform/socket_address.hpp"

namespace varnik::relay_tool {

inline boost::asio::ip::address to_asio_address(const platform::SocketAddress& a) noexcept {
  if (const auto* v4 = std::get_if<platform::Ipv4Endpoint>(&a))
    return boost::asio::ip::address_v4(v4->address);
  const auto& v6 = std::get<platform::Ipv6Endpoint>(a);
  return boost::asio::ip::address_v6(v6.address, v6.scope_id);
}

inline platform::SocketAddress from_asio(const boost::asio::ip::address& ip, std::uint16_t port) noexcept {
  if (ip.is_v4()) return platform::Ipv4Endpoint{ip.to_v4().to_bytes(), port};
  const auto v6 = ip.to_v6();
  return platform::Ipv6Endpoint{v6.to_bytes(), port, 0, static_cast<std::uint32_t>(v6.scope_id())};
}

}  // namespace varnik::relay_tool
