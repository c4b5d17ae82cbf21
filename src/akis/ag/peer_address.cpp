/*
 * Checks a candidate address step by step and returns the first reason against it: port, then
 * address bytes by family, then the engine's own endpoints. An own address not known yet skips its
 * comparison.
 */
#include "akis/ag/peer_address.hpp"

#include <algorithm>

#include "platform/socket_address_text.hpp"

namespace varnik::akis::ag {
namespace {

bool all_zero(const auto& bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

}  // namespace

std::optional<std::string> refused_peer_address(const platform::SocketAddress& address,
                                                const OwnAddresses& own) {
  if (platform::port_of(address) == 0) return std::string("port 0");
  if (const auto* v4 = std::get_if<platform::Ipv4Endpoint>(&address)) {
    if (all_zero(v4->address)) return std::string("belirsiz adres");
    if (v4->address == std::array<std::uint8_t, 4>{255, 255, 255, 255}) return std::string("yayin adresi");
    // The mask keeps the top four bits, so 224 to 239 match: 239 is 0xEF and gives 0xE0, while 240
    // gives 0xF0 and passes.
    if ((v4->address[0] & 0xF0) == 0xE0) return std::string("coklu yayin adresi");
  } else {
    const auto& v6 = std::get<platform::Ipv6Endpoint>(address).address;
    if (all_zero(v6)) return std::string("belirsiz adres");
    if (v6[0] == 0xFF) return std::string("coklu yayin adresi");
  }
  if (platform::port_of(address) == own.port) {
    const auto lan = own.lan_address ? platform::parse_socket_address(*own.lan_address + ":1") : std::nullopt;
    if (platform::is_loopback(address) || (lan && platform::same_ip(*lan, address)))
      return std::string("motorun kendi adresi");
  }
  // Kept outside the local port check above, since a NAT may show a different port from the one
  // the socket is bound to.
  if (own.external_address &&
      platform::same_endpoint(platform::SocketAddress(*own.external_address), address))
    return std::string("motorun kendi adresi");
  return std::nullopt;
}

}  // namespace varnik::akis::ag
