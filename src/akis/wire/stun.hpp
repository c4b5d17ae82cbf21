#pragma once
// STUN Binding (RFC 5389), only as far as learning our public IPv4 address at start-up needs.
// Fields are big-endian.
//
// Header (20 bytes): type u16 | length u16 | magic cookie u32 | transaction id (12 bytes)
// Attribute: type u16 | length u16 | value, padded to a multiple of 4
// (XOR-)MAPPED-ADDRESS value: reserved u8 | family u8 (1 = IPv4) | port u16 | address (4 bytes)

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "common/bytes.hpp"
#include "platform/socket_address.hpp"

namespace varnik::akis::wire {

using StunTransactionId = std::array<std::uint8_t, 12>;

inline constexpr std::size_t kStunHeaderSize = 20;
inline constexpr std::size_t kStunTransactionIdOffset = 8;
inline constexpr std::size_t kStunMaxResponseSize = 512;
inline constexpr std::uint16_t kStunBindingRequest = 0x0001;
inline constexpr std::uint16_t kStunBindingSuccess = 0x0101;
inline constexpr std::uint32_t kStunMagicCookie = 0x2112A442;
inline constexpr std::uint16_t kStunMappedAddress = 0x0001;
inline constexpr std::uint16_t kStunXorMappedAddress = 0x0020;
inline constexpr std::size_t kStunAttributeHeaderSize = 4;
inline constexpr std::size_t kStunIpv4AddressValueSize = 8;
inline constexpr std::uint8_t kStunFamilyIpv4 = 0x01;

static_assert(kStunTransactionIdOffset + sizeof(StunTransactionId) == kStunHeaderSize);

// The 20-byte Binding request. Pure; any thread; never allocates.
std::array<std::uint8_t, kStunHeaderSize> stun_binding_request(const StunTransactionId& id) noexcept;

// The mapped IPv4 address of a Binding success response, or nothing. The response must come from the
// server's IPv4 address (any port) and carry our transaction id; the first MAPPED-ADDRESS or
// XOR-MAPPED-ADDRESS with an IPv4 value wins. Bytes past 512 are not looked at. Pure; any thread;
// never allocates.
std::optional<platform::Ipv4Endpoint> parse_binding_response(common::Bytes datagram,
                                                             const StunTransactionId& id,
                                                             const platform::Ipv4Endpoint& server,
                                                             const platform::SocketAddress& source) noexcept;

}  // namespace varnik::akis::wire
