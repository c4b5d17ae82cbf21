#include "ws_streamer/handshake_policy.hpp"

#include <algorithm>

#include "platform/socket_address_text.hpp"

namespace varnik::ws_streamer {
namespace {

// "127.x.x.x:PORT" or "[::1]:PORT" with our port.
bool loopback_host(std::string_view host, std::uint16_t port) {
  const std::optional<platform::HostAndPort> split = platform::split_host_port(host);
  if (!split || split->port != port) return false;
  const auto address = platform::parse_ip_and_port(split->host, port);
  if (!address) return false;
  if (const auto* v4 = std::get_if<platform::Ipv4Endpoint>(&*address)) return v4->address[0] == 127;
  const auto& v6 = std::get<platform::Ipv6Endpoint>(*address).address;
  return std::all_of(v6.begin(), v6.end() - 1, [](std::uint8_t b) { return b == 0; }) && v6.back() == 1;
}

}  // namespace

std::optional<std::string> handshake_refusal(std::optional<std::string_view> host,
                                             std::optional<std::string_view> origin, std::uint16_t port) {
  if (!host || !loopback_host(*host, port)) {
    return "WebSocket baglantisi reddedildi: Host " + std::string(host.value_or("(yok)"));
  }
  if (origin && std::find(kEditorOrigins.begin(), kEditorOrigins.end(), *origin) == kEditorOrigins.end()) {
    return "WebSocket baglantisi reddedildi: Origin " + std::string(*origin);
  }
  return std::nullopt;
}

}  // namespace varnik::ws_streamer
