#pragma once
// A source address as bytes: family, address, port and (IPv6) scope, so that no two sources share
// them. What the probe token is keyed over and the relay's tables are hashed from; and a source's
// host, what the relay keeps source budgets and counts registrations per.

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

// An IPv6 host is its /64: one network hands a host as many addresses of it as it likes.
inline constexpr std::size_t kIpv6HostPrefixBytes = 8;

// One key for every port of a host: `source` with its port set to 0, and for IPv6 with everything
// past the /64 set to 0 (the scope kept). Any thread; never allocates.
inline platform::SocketAddress host_of(const platform::SocketAddress& source) noexcept {
  if (const auto* v4 = std::get_if<platform::Ipv4Endpoint>(&source))
    return platform::Ipv4Endpoint{v4->address, 0};
  const auto& v6 = std::get<platform::Ipv6Endpoint>(source);
  platform::Ipv6Endpoint host{v6.address, 0, 0, v6.scope_id};
  for (std::size_t i = kIpv6HostPrefixBytes; i < host.address.size(); ++i)
    host.address[i] = 0;
  return host;
}

}  // namespace varnik::relay
