#pragma once
// Socket addresses as plain values, independent of the operating system's structures.

#include <array>
#include <cstdint>
#include <variant>

namespace varnik::platform {

struct Ipv4Endpoint {
  std::array<std::uint8_t, 4> address{};  // network order: 127.0.0.1 is {127, 0, 0, 1}
  std::uint16_t port = 0;

  friend bool operator==(const Ipv4Endpoint&, const Ipv4Endpoint&) = default;
};

struct Ipv6Endpoint {
  std::array<std::uint8_t, 16> address{};
  std::uint16_t port = 0;
  std::uint32_t flow_info = 0;
  std::uint32_t scope_id = 0;

  friend bool operator==(const Ipv6Endpoint&, const Ipv6Endpoint&) = default;
};

using SocketAddress = std::variant<Ipv4Endpoint, Ipv6Endpoint>;

// The port of either family. Any thread; does not allocate.
inline std::uint16_t port_of(const SocketAddress& a) noexcept {
  return std::visit([](const auto& e) { return e.port; }, a);
}

}  // namespace varnik::platform
