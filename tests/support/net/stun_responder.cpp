/*
 * Answers STUN Binding requests with a fixed mapped address, encoded in the attribute form the
 * test selects. Each reply is built in order: header, echoed request bytes, attributes, and
 * finally the length, which depends on the attributes.
 */
#include "support/net/stun_responder.hpp"

#include "akis/wire/stun.hpp"

namespace varnik::test {
namespace {

using namespace akis::wire;

// Appends a 12-byte IPv4 address attribute: type, length, a zero byte, family, port and address.
// The length field says 8 because it leaves out the 4 bytes of type and length.
void append_address(std::vector<std::uint8_t>& d, std::uint16_t type, platform::Ipv4Endpoint ep, bool xored) {
  const std::size_t at = d.size();
  d.resize(at + 12);
  common::store_be16(&d[at], type);
  common::store_be16(&d[at + 2], 8);
  d[at + 5] = kStunFamilyIpv4;
  std::uint16_t port = ep.port;
  if (xored) {
    // The port is XORed with the cookie's upper 16 bits, 0x2112, so port 1 is sent as 0x2113.
    port ^= static_cast<std::uint16_t>(kStunMagicCookie >> 16);
    const std::array<std::uint8_t, 4> cookie{0x21, 0x12, 0xA4, 0x42};
    for (int i = 0; i < 4; ++i)
      ep.address[static_cast<std::size_t>(i)] ^= cookie[static_cast<std::size_t>(i)];
  }
  common::store_be16(&d[at + 6], port);
  std::copy(ep.address.begin(), ep.address.end(), d.begin() + static_cast<std::ptrdiff_t>(at + 8));
}

}  // namespace

StunResponder::StunResponder(platform::Ipv4Endpoint mapped, Attributes attributes)
    : mapped_(mapped), attributes_(attributes) {
  socket_.start([this](const std::vector<std::uint8_t>& request, const platform::SocketAddress& from) {
    if (request.size() != kStunHeaderSize || common::load_be16(request.data()) != kStunBindingRequest) return;
    ++requests_;
    std::vector<std::uint8_t> d(kStunHeaderSize);
    common::store_be16(d.data(), kStunBindingSuccess);
    common::store_be32(d.data() + 4, kStunMagicCookie);
    // Copies the cookie and transaction id from the request; a client matches the response by that
    // id.
    std::copy(request.begin() + 8, request.end(), d.begin() + 8);
    switch (attributes_) {
      case Attributes::XorMapped:
        append_address(d, kStunXorMappedAddress, mapped_, true);
        break;
      case Attributes::Mapped:
        append_address(d, kStunMappedAddress, mapped_, false);
        break;
      case Attributes::MappedThenXor:
        append_address(d, kStunMappedAddress, mapped_, false);
        // A different address from the first attribute, so a test can tell which of the two the
        // client used.
        append_address(d, kStunXorMappedAddress, platform::Ipv4Endpoint{{10, 9, 9, 9}, 1}, true);
        break;
      case Attributes::None:
        break;
    }
    // The length excludes the header: 0, 12 or 24 for no, one or two attributes.
    common::store_be16(d.data() + 2, static_cast<std::uint16_t>(d.size() - kStunHeaderSize));
    socket_.send(d, from);
  });
}

}  // namespace varnik::test
