#pragma once
// The script every editor document runs before its own: the page's globals and the console hook
// that copies console output into the plug-in's log through the page message channel.

#include <cstdint>
#include <string>
#include <string_view>

namespace varnik::editor {

// "https://" and the service's web host, or empty when the build names no service (the host is
// the placeholder default). Pure; any thread; allocates.
std::string service_origin();

// Whether `token` can be an access token: 43 base64url characters. Pure; any thread.
bool is_access_token_text(std::string_view token) noexcept;

// The script for an instance whose control server listens on `control_port` (0: not yet; the page
// then uses its own default) and takes `token` (VARNIK_WS_TOKEN; set only when it is a token's
// text). VARNIK_SERVICE_ORIGIN is set only when `origin` is not empty; the origin must be a plain
// "https://host" text. Pure; any thread; allocates.
std::string initialization_script(std::uint16_t control_port, std::string_view token,
                                  std::string_view origin = service_origin());

}  // namespace varnik::editor
