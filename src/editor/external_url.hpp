#pragma once
// Which outside addresses the editor page may open in the user's browser, and opening them.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace varnik::editor {

// The longest address that may be opened, in bytes.
inline constexpr std::size_t kMaxExternalUrlSize = 2047;

// True when `url` starts with "https://" and the service's web host (optionally "www."), then "/",
// is at most kMaxExternalUrlSize bytes, and holds only ASCII letters, digits and
// "-._~:/?#[]@!$'()*+,;=" (no "&", "%", space or anything else). Pure; any thread; does not
// allocate.
bool is_allowed_external_url(std::string_view url) noexcept;
// The same rule for another host name. Pure; any thread; does not allocate.
bool is_allowed_external_url_for(std::string_view url, std::string_view host) noexcept;

// Starts the user's browser on `url` and returns at once: nothing, or the reason no browser could be
// started. Does not check the address. Editor thread; blocks briefly; allocates.
std::optional<std::string> open_external_url(const std::string& url);

}  // namespace varnik::editor
