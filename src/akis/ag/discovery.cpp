/*
 * Works out which address STUN servers see for the engine's socket, whether its NAT keeps one
 * mapping for different servers, and which local address a route would use, then words the results
 * as one line. The public probe borrows the caller's socket and reads replies straight from it, so
 * another reader at that time could take them. The LAN probe opens its own socket. Failure shows
 * as an empty optional or NatKind::Unknown.
 */
#include "akis/ag/discovery.hpp"

#include <array>

#include "akis/wire/stun.hpp"
#include "platform/random.hpp"
#include "platform/socket_address_text.hpp"

namespace varnik::akis::ag {

using namespace wire;
namespace {

// Waiting on a server that stays silent costs up to 2 x 400 = 800 ms, on top of resolving its
// name.
constexpr auto kStunTimeout = std::chrono::milliseconds(400);
constexpr int kStunAttempts = 2;

std::optional<platform::Ipv4Endpoint> ask(const platform::UdpSocket& socket, const StunServer& server) {
  const auto address = platform::resolve_ipv4(server.host, server.port);
  if (!address) return std::nullopt;
  StunTransactionId id{};
  if (!platform::fill_random(id)) return std::nullopt;
  const auto request = stun_binding_request(id);
  std::array<std::uint8_t, kStunMaxResponseSize> buffer{};
  // Both attempts send the same request and id, so a late reply to the first still matches during
  // the second. A datagram that fails to parse uses up its attempt.
  for (int attempt = 0; attempt < kStunAttempts; ++attempt) {
    if (!socket.send_to(request, platform::SocketAddress{*address})) continue;
    const auto received = socket.receive_from(buffer);
    if (received.status != platform::ReceiveStatus::Ok) continue;
    if (auto mapped = parse_binding_response(common::Bytes(buffer.data(), received.size), id, *address,
                                             received.from)) {
      return mapped;
    }
  }
  return std::nullopt;
}

}  // namespace

Discovery probe_public_address(const platform::UdpSocket& socket, const std::vector<StunServer>& servers) {
  Discovery result;
  if (servers.empty()) return result;
  const auto saved = socket.read_timeout();
  socket.set_read_timeout(kStunTimeout);
  std::vector<platform::Ipv4Endpoint> found;
  for (const auto& server : servers) {
    if (found.size() >= 2) break;
    if (auto mapped = ask(socket, server)) found.push_back(*mapped);
  }
  socket.set_read_timeout(saved);

  if (!found.empty()) result.external_address = found.front();
  // Equal mappings towards two servers mean Cone, differing ones Symmetric. A single answer leaves
  // nothing to compare, so the kind stays Unknown.
  if (found.size() >= 2) result.nat_kind = found[0] == found[1] ? NatKind::Cone : NatKind::Symmetric;
  return result;
}

std::optional<std::string> probe_lan_address(const std::string& probe) {
  const auto target = platform::parse_ip_and_port(probe, 80);
  if (!target || !std::holds_alternative<platform::Ipv4Endpoint>(*target)) return std::nullopt;
  auto socket = platform::UdpSocket::bind_any_ipv4();
  // Connecting a UDP socket only makes the system pick a route and source address, which
  // local_address then reads.
  if (!socket.ok() || !socket.value().connect(*target)) return std::nullopt;
  const auto local = socket.value().local_address();
  if (!local) return std::nullopt;
  if (const auto* v4 = std::get_if<platform::Ipv4Endpoint>(&*local)) {
    if (v4->address == std::array<std::uint8_t, 4>{} || v4->address[0] == 127) return std::nullopt;
  } else {
    const auto& v6 = std::get<platform::Ipv6Endpoint>(*local);
    std::array<std::uint8_t, 16> loopback{};
    loopback[15] = 1;
    if (v6.address == std::array<std::uint8_t, 16>{} || v6.address == loopback) return std::nullopt;
  }
  return platform::ip_text(*local);
}

std::string startup_line(std::uint16_t port, const Discovery& d) {
  const char* kind = d.nat_kind == NatKind::Cone        ? "Koni"
                     : d.nat_kind == NatKind::Symmetric ? "Simetrik"
                                                        : "Bilinmiyor";
  // With nothing found and port 5000 the line reads "UDP 5000 acildi; dis adres None, NAT
  // Bilinmiyor, LAN None".
  const std::string external =
      d.external_address ? "Some(" + platform::to_text(*d.external_address) + ")" : "None";
  const std::string lan = d.lan_address ? "Some(\"" + *d.lan_address + "\")" : "None";
  return "UDP " + std::to_string(port) + " acildi; dis adres " + external + ", NAT " + kind + ", LAN " + lan;
}

}  // namespace varnik::akis::ag
