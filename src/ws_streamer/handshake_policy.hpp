#pragma once
// Which WebSocket handshakes the control server takes. Browsers let any page open a WebSocket to
// 127.0.0.1, so a handshake is accepted only from the editor's own page (or from a client that is no
// page at all: no Origin header), and only under a loopback Host with the server's own port, which
// a page reaching us through DNS rebinding cannot send.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varnik::ws_streamer {

// The origins the editor's page is served from: its own scheme, and the plain-http name the same
// page gets where the web view has no custom schemes.
inline constexpr std::array<std::string_view, 2> kEditorOrigins = {"varnik://localhost",
                                                                   "http://varnik.localhost"};

// How much of a refused request's Host or Origin its log line quotes.
inline constexpr std::size_t kQuotedHeaderBytes = 80;

// The origin of an instance's page server on `page_server_port`: "http://127.0.0.1:" and the port.
// Pure; any thread; allocates.
std::string page_server_origin(std::uint16_t page_server_port);

// The log line for a refused handshake, or nothing when it is acceptable. Besides the editor's
// origins, the origin of the instance's page server is accepted while one runs (`page_server_port`
// not 0). Pure; any thread.
std::optional<std::string> handshake_refusal(std::optional<std::string_view> host,
                                             std::optional<std::string_view> origin, std::uint16_t port,
                                             std::uint16_t page_server_port = 0);

}  // namespace varnik::ws_streamer
