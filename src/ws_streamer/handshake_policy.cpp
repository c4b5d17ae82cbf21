#include "ws_streamer/handshake_policy.hpp"

#include <algorithm>
#include <charconv>

#include "platform/socket_address_text.hpp"

namespace varnik::ws_streamer {
namespace {

// "127.x.x.x:PORT" or "[::1]:PORT" with our port.
bool loopback_host(std::string_view host, std::uint16_t port) {
  const std::size_t colon = host.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view ip = host.substr(0, colon);
  const std::string_view digits = host.substr(colon + 1);
  std::uint16_t p = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), p);
  if (ec != std::errc() || end != digits.data() + digits.size() || p != port) return false;
  if (ip.size() > 2 && ip.front() == '[' && ip.back() == ']') ip = ip.substr(1, ip.size() - 2);
  const auto address = platform::parse_ip_and_port(ip, p);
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
