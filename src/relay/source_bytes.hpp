#pragma once
// A source address as bytes: family, address, port and (IPv6) scope, so that no two sources share
// them. What the probe token is keyed over and the relay's tables and source budgets are hashed
// from; and a source's host, what the relay counts registrations per.

#include <array>
#include <cstddef>
#include <cstdint>
#include <variant>

#include "common/bytes.hpp"
#include "platform/socket_address.hpp"

namespace varnik::relay {

struct SourceBytes {
  std::array<std::uint8_t, 1 + 16 + 2 + 4> bytes{};
  std::size_t size = 0;
  common::Bytes view() const noexcept { return {bytes.data(), size}; }
};

// Any thread; never allocates.
inline SourceBytes source_bytes(const platform::SocketAddress& source) noexcept {
  SourceBytes out;
  const auto put = [&out](std::uint8_t b) { out.bytes[out.size++] = b; };
  if (const auto* v4 = std::get_if<platform::Ipv4Endpoint>(&source)) {
    put(4);
    for (const auto b : v4->address)
      put(b);
    put(static_cast<std::uint8_t>(v4->port >> 8));
    put(static_cast<std::uint8_t>(v4->port));
  } else {
    const auto& v6 = std::get<platform::Ipv6Endpoint>(source);
    put(6);
    for (const auto b : v6.address)
      put(b);
    put(static_cast<std::uint8_t>(v6.port >> 8));
    put(static_cast<std::uint8_t>(v6.port));
    for (int i = 3; i >= 0; --i)
      put(static_cast<std::uint8_t>(v6.scope_id >> (8 * i)));
  }
  return out;
}

// `source` with its port set to 0: one key for every port of a host (its IP address and, for IPv6,
// scope). Any thread; never allocates.
inline platform::SocketAddress host_of(const platform::SocketAddress& source) noexcept {
  if (const auto* v4 = std::get_if<platform::Ipv4Endpoint>(&source))
    return platform::Ipv4Endpoint{v4->address, 0};
  const auto& v6 = std::get<platform::Ipv6Endpoint>(source);
  return platform::Ipv6Endpoint{v6.address, 0, 0, v6.scope_id};
}

}  // namespace varnik::relay
