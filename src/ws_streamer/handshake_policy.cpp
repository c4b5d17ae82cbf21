#include "ws_streamer/handshake_policy.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "platform/random.hpp"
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

std::string make_access_token() {
  std::array<std::uint8_t, kAccessTokenBytes> bytes{};
  if (!platform::fill_random(bytes)) return {};
  char text[kAccessTokenTextSize + 1] = {};
  sodium_bin2base64(text, sizeof text, bytes.data(), bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  sodium_memzero(bytes.data(), bytes.size());
  return std::string(text, kAccessTokenTextSize);
}

std::optional<std::string> access_refusal(std::string_view target, std::string_view token) {
  constexpr std::string_view kNone = "WebSocket baglantisi reddedildi: erisim anahtari yok";
  constexpr std::string_view kWrong = "WebSocket baglantisi reddedildi: erisim anahtari yanlis";
  if (token.empty() || !target.starts_with("/?")) return std::string(kNone);
  std::string_view query = target.substr(2);
  std::optional<std::string_view> given;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view part = query.substr(0, amp);
    if (part.starts_with("t=")) {
      if (given) return std::string(kWrong);  // two tokens: neither is taken
      given = part.substr(2);
    }
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
  }
  if (!given) return std::string(kNone);
  // The length is no secret (every token has the same); the bytes are compared in constant time.
  if (given->size() != token.size() || sodium_memcmp(given->data(), token.data(), token.size()) != 0)
    return std::string(kWrong);
  return std::nullopt;
}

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
