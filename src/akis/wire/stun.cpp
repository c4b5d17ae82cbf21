/*
 * Builds a STUN Binding request and reads the mapped address out of the answer. No state is kept
 * between the two: the caller holds on to the transaction id it sent and passes it in again with
 * the server's address, which ties an answer to its request. Parsing checks the header first, then
 * walks the attributes.
 */
#include "akis/wire/stun.hpp"

#include <algorithm>

namespace varnik::akis::wire {

std::array<std::uint8_t, kStunHeaderSize> stun_binding_request(const StunTransactionId& id) noexcept {
  std::array<std::uint8_t, kStunHeaderSize> out{};
  common::store_be16(out.data(), kStunBindingRequest);
  common::store_be16(out.data() + 2, 0);
  common::store_be32(out.data() + 4, kStunMagicCookie);
  std::copy(id.begin(), id.end(), out.begin() + kStunTransactionIdOffset);
  return out;
}

std::optional<platform::Ipv4Endpoint> parse_binding_response(common::Bytes datagram,
                                                             const StunTransactionId& id,
                                                             const platform::Ipv4Endpoint& server,
                                                             const platform::SocketAddress& source) noexcept {
  const common::Bytes d = datagram.first(std::min(datagram.size(), kStunMaxResponseSize));
  const auto* from = std::get_if<platform::Ipv4Endpoint>(&source);
  // The size test comes first because the id and type reads need the full header.
  if (d.size() < kStunHeaderSize || from == nullptr || from->address != server.address ||
      !std::equal(id.begin(), id.end(), d.begin() + kStunTransactionIdOffset) ||
      common::load_be16(d.data()) != kStunBindingSuccess) {
    return std::nullopt;
  }

  std::size_t at = kStunHeaderSize;
  // `at` never passes d.size(), so the subtraction cannot wrap; both breaks below keep it that
  // way.
  while (d.size() - at >= kStunAttributeHeaderSize) {
    const std::uint16_t type = common::load_be16(&d[at]);
    const std::size_t length = common::load_be16(&d[at + 2]);
    if (length + kStunAttributeHeaderSize > d.size() - at) break;
    const std::uint8_t* value = &d[at + kStunAttributeHeaderSize];
    if ((type == kStunXorMappedAddress || type == kStunMappedAddress) &&
        length >= kStunIpv4AddressValueSize && value[1] == kStunFamilyIpv4) {
      platform::Ipv4Endpoint mapped;
      mapped.port = common::load_be16(value + 2);
      std::copy(value + 4, value + 8, mapped.address.begin());
      // The port is XORed with the cookie's top half, 0x2112, and the address with its bytes 21 12
      // A4 42: EA 12 D5 47 becomes CB 00 71 05, or 203.0.113.5.
      if (type == kStunXorMappedAddress) {
        std::array<std::uint8_t, 4> cookie{};
        common::store_be32(cookie.data(), kStunMagicCookie);
        mapped.port = static_cast<std::uint16_t>(mapped.port ^ (kStunMagicCookie >> 16));
        for (std::size_t i = 0; i < 4; ++i)
          mapped.address[i] ^= cookie[i];
      }
      return mapped;
    }
    // Rounds up to a multiple of 4: a length of 5 gives 8, so the walk moves on 12 bytes.
    const std::size_t padded = (length + 3) & ~std::size_t{3};
    // The padding of the last attribute may be cut off; then the walk simply ends.
    if (padded + kStunAttributeHeaderSize > d.size() - at) break;
    at += kStunAttributeHeaderSize + padded;
  }
  return std::nullopt;
}

}  // namespace varnik::akis::wire
