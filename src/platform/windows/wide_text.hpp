#pragma once
// UTF-8 and the system's UTF-16 texts, and the system's error texts. Internal to the Windows side
// of the platform layer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varnik::platform::windows {

// `text` in UTF-16; a byte that is not valid UTF-8 becomes U+FFFD. Any thread; allocates.
std::wstring to_wide(std::string_view text);

// `text` in UTF-8, or nothing when it is not valid UTF-16 (a lone surrogate). Any thread; allocates.
std::optional<std::string> to_utf8(std::wstring_view text);

// The system's text for an error code with the code itself: "... (os error N)". Any thread;
// allocates.
std::string error_text(std::uint32_t code);

}  // namespace varnik::platform::windows
