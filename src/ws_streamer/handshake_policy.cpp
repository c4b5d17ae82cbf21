#include "ws_streamer/handshake_policy.hpp"

#include <algorithm>

#include "platform/socket_address_text.hpp"

namespace varnik::ws_streamer {
namespace {

// A header value for the log: at most kQuotedHeaderBytes of it (cut at a character boundary when it
// is UTF-8), with its full length when it was cut, so that a refused request cannot copy kilobytes
// of its own text into the log.
std::string quoted(std::string_view value) {
  if (value.size() <= kQuotedHeaderBytes) return std::string(value);
  std::size_t cut = kQuotedHeaderBytes;
  while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80)
    --cut;
  return std::string(value.substr(0, cut)) + "... (" + std::to_string(value.size()) + " bayt)";
}

}  // namespace

std::string page_server_origin(std::uint16_t page_server_port) {
  return "http://127.0.0.1:" + std::to_string(page_server_port);
}

std::optional<std::string> handshake_refusal(std::optional<std::string_view> host,
                                             std::optional<std::string_view> origin, std::uint16_t port,
                                             std::uint16_t page_server_port) {
  if (!host || !platform::is_loopback_host(*host, port)) {
    return "WebSocket baglantisi reddedildi: Host " + (host ? quoted(*host) : std::string("(yok)"));
  }
  const bool page_server = page_server_port != 0 && origin && *origin == page_server_origin(page_server_port);
  if (origin && !page_server &&
      std::find(kEditorOrigins.begin(), kEditorOrigins.end(), *origin) == kEditorOrigins.end()) {
    return "WebSocket baglantisi reddedildi: Origin " + quoted(*origin);
  }
  return std::nullopt;
}

}  // namespace varnik::ws_streamer
