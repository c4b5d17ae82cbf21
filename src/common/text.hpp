#pragma once
// Small text helpers shared by the parsers of outside input. Pure, any thread, no allocation.

#include <string_view>

namespace varnik::common {

// Removes Unicode white space (the White_Space property) from both ends of UTF-8 text. Bytes that
// are not valid UTF-8 are never white space, so invalid text is trimmed only up to them.
std::string_view trim_white_space(std::string_view text) noexcept;

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text) noexcept;

}  // namespace varnik::common
