#pragma once
// Which WebSocket handshakes the control server takes. Any local program can connect to 127.0.0.1,
// so a handshake must carry the instance's access token, which only its own page (from the editor)
// and the programs of its own user (from the connection file) learn. Browsers let any page open a
// WebSocket to 127.0.0.1, so a handshake is accepted only from the editor's own page (or from a
// client that is no page at all: no Origin header), and only under a loopback Host with the
// server's own port, which a page reaching us through DNS rebinding cannot send.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varnik::ws_streamer {

// The origins the editor's page is served from: its own scheme; on Windows, whose WebView2 has no
// schemes of its own, the plain-http name the editor serves it under; in a build with the tests,
// that name too (the browser tests serve the same page under it).
#if defined(VARNIK_BROWSER_TEST_ORIGIN) || defined(_WIN32)
inline constexpr std::array<std::string_view, 2> kEditorOrigins = {"varnik://localhost",
                                                                   "http://varnik.localhost"};
#else
inline constexpr std::array<std::string_view, 1> kEditorOrigins = {"varnik://localhost"};
#endif

// How much of a refused request's Host or Origin its log line quotes.
inline constexpr std::size_t kQuotedHeaderBytes = 80;

// The access token: this many random bytes, as base64url text without padding (43 characters).
inline constexpr std::size_t kAccessTokenBytes = 32;
inline constexpr std::size_t kAccessTokenTextSize = 43;
// The request target a handshake carries it in: "/?t=" and the token.
inline constexpr std::string_view kAccessTokenPrefix = "/?t=";

// A fresh access token from the system's random source; empty when that failed. Any thread;
// allocates.
std::string make_access_token();

// The log line for a handshake whose request `target` does not carry `token` (path "/", a query
// with "t=" and the token among its parameters), or nothing when it does. The token is compared in
// constant time and never quoted. Pure; any thread.
std::optional<std::string> access_refusal(std::string_view target, std::string_view token);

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
