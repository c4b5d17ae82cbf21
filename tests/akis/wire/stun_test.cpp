/*
 * Checks the STUN binding request byte by byte and the parser that takes the public IPv4 endpoint
 * out of a response. Small helpers encode attributes and assemble them into a response, which the
 * table then damages or sends from other sources. A response counts only if its type, transaction
 * id and source address fit; among its attributes the first usable one decides.
 */
#include "akis/wire/stun.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace varnik::akis::wire {
namespace {

using platform::Ipv4Endpoint;
using platform::Ipv6Endpoint;

const StunTransactionId kId{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
const Ipv4Endpoint kServer{{127, 0, 0, 9}, 3478};

struct Attr {
  std::uint16_t type;
  std::vector<std::uint8_t> value;
};

// The value is a zero byte, family 1 for IPv4, the port in network order and the address: port
// 40000 is 0x9C40, stored as 9C 40.
Attr mapped(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, std::uint16_t port) {
  return {kStunMappedAddress,
          {0, 1, static_cast<std::uint8_t>(port >> 8), static_cast<std::uint8_t>(port), a, b, c, d}};
}
// The value as the server XORs it.
Attr xor_mapped(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, std::uint16_t port) {
  // 0x2112 is the upper half of the magic cookie 0x2112A442, whose four bytes also mask the
  // address. Port 40000 becomes 0x9C40 ^ 0x2112 = 0xBD52.
  const std::uint16_t x = port ^ 0x2112;
  return {kStunXorMappedAddress,
          {0, 1, static_cast<std::uint8_t>(x >> 8), static_cast<std::uint8_t>(x),
           static_cast<std::uint8_t>(a ^ 0x21), static_cast<std::uint8_t>(b ^ 0x12),
           static_cast<std::uint8_t>(c ^ 0xA4), static_cast<std::uint8_t>(d ^ 0x42)}};
}

std::vector<std::uint8_t> response(const std::vector<Attr>& attrs, std::uint16_t type = kStunBindingSuccess,
                                   const StunTransactionId& id = kId) {
  std::vector<std::uint8_t> d(kStunHeaderSize);
  common::store_be16(d.data(), type);
  common::store_be32(d.data() + 4, kStunMagicCookie);
  std::copy(id.begin(), id.end(), d.begin() + 8);
  for (const auto& a : attrs) {
    const std::size_t at = d.size();
    // Values are padded to a multiple of 4: one of 5 bytes takes 8, or 12 with its header. The
    // length field below keeps the unpadded 5, so a parser must round up to find the next
    // attribute.
    d.resize(at + 4 + ((a.value.size() + 3) & ~std::size_t{3}));
    common::store_be16(&d[at], a.type);
    common::store_be16(&d[at + 2], static_cast<std::uint16_t>(a.value.size()));
    std::copy(a.value.begin(), a.value.end(), d.begin() + static_cast<std::ptrdiff_t>(at) + 4);
  }
  // Written last, when the size is known. It leaves out the 20-byte header: one mapped address
  // gives 32 - 20 = 12.
  common::store_be16(d.data() + 2, static_cast<std::uint16_t>(d.size() - kStunHeaderSize));
  return d;
}

TEST(StunBindingRequest, Layout) {
  const auto r = stun_binding_request(kId);
  const std::vector<std::uint8_t> expected{0, 1, 0, 0, 0x21, 0x12, 0xA4, 0x42, 1,  2,
                                           3, 4, 5, 6, 7,    8,    9,    10,   11, 12};
  EXPECT_EQ(std::vector(r.begin(), r.end()), expected);
}

TEST(ParseBindingResponse, Table) {
  const platform::SocketAddress from_server = Ipv4Endpoint{{127, 0, 0, 9}, 3478};
  const Ipv4Endpoint public_ep{{203, 0, 113, 5}, 40000};
  const Ipv4Endpoint other_ep{{198, 51, 100, 7}, 1234};
  auto truncated = response({mapped(203, 0, 113, 5, 40000)});
  // The header still announces 12 bytes of attributes, but only 11 are left.
  truncated.resize(truncated.size() - 1);
  StunTransactionId other_id = kId;
  other_id[11] ^= 1;
  Attr ipv6{kStunXorMappedAddress, std::vector<std::uint8_t>(20, 0)};
  // Family 2 is IPv6, with a value of 20 bytes.
  ipv6.value[1] = 0x02;
  // 20 + 4 + 488 = 512, so the good address starts exactly at offset 512 and must not be found.
  auto beyond_512 =
      response({Attr{0x8022, std::vector<std::uint8_t>(488, 'x')}, mapped(203, 0, 113, 5, 40000)});

  struct Case {
    const char* name;
    std::vector<std::uint8_t> datagram;
    platform::SocketAddress source;
    std::optional<Ipv4Endpoint> result;
  } cases[] = {
      {"xor-mapped", response({xor_mapped(203, 0, 113, 5, 40000)}), from_server, public_ep},
      {"mapped", response({mapped(203, 0, 113, 5, 40000)}), from_server, public_ep},
      {"mapped first wins", response({mapped(198, 51, 100, 7, 1234), xor_mapped(203, 0, 113, 5, 40000)}),
       from_server, other_ep},
      {"other attributes first",
       response({Attr{0x8022, {'a', 'b', 'c', 'd', 'e'}}, mapped(203, 0, 113, 5, 40000)}), from_server,
       public_ep},
      {"ipv6 family skipped", response({ipv6, mapped(203, 0, 113, 5, 40000)}), from_server, public_ep},
      {"short value skipped",
       response({Attr{kStunMappedAddress, {0, 1, 0, 1}}, xor_mapped(203, 0, 113, 5, 40000)}), from_server,
       public_ep},
      {"only ipv6", response({ipv6}), from_server, std::nullopt},
      {"no attributes", response({}), from_server, std::nullopt},
      {"truncated attribute", truncated, from_server, std::nullopt},
      {"header only, 19 bytes", std::vector<std::uint8_t>(19, 0), from_server, std::nullopt},
      {"error response", response({mapped(203, 0, 113, 5, 40000)}, 0x0111), from_server, std::nullopt},
      {"wrong transaction id", response({mapped(203, 0, 113, 5, 40000)}, kStunBindingSuccess, other_id),
       from_server, std::nullopt},
      {"from another address", response({mapped(203, 0, 113, 5, 40000)}), Ipv4Endpoint{{127, 0, 0, 8}, 3478},
       std::nullopt},
      {"from another port of the server", response({mapped(203, 0, 113, 5, 40000)}),
       Ipv4Endpoint{{127, 0, 0, 9}, 9}, public_ep},
      {"from ipv6", response({mapped(203, 0, 113, 5, 40000)}), Ipv6Endpoint{}, std::nullopt},
      {"attribute past 512 bytes", beyond_512, from_server, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_binding_response(c.datagram, kId, kServer, c.source), c.result) << c.name;
  }
}

}  // namespace
}  // namespace varnik::akis::wire
