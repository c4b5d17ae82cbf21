#pragma once
// Small text helpers shared by the parsers of outside input. Pure and any thread; only
// replace_invalid_utf8 and quoted allocate.

#include <charconv>
#include <optional>
#include <string>
#include <string_view>

namespace varnik::common {

// Removes Unicode white space (the White_Space property) from both ends of UTF-8 text. Bytes that
// are not valid UTF-8 are never white space, so invalid text is trimmed only up to them.
std::string_view trim_white_space(std::string_view text) noexcept;

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text) noexcept;

// `bytes` as UTF-8, each invalid sequence (its maximal subpart) replaced by U+FFFD. Allocates.
std::string replace_invalid_utf8(std::string_view bytes);

// `text` in double quotes, its backslashes and quotes escaped (a path in a log line). Allocates.
std::string quoted(std::string_view text);

// The whole of `text` read as a T by std::from_chars (decimal integers; floating point in plain or
// scientific form), or nothing when it does not parse, does not fit or leaves characters over.
template <typename T>
std::optional<T> parse_number(std::string_view text) noexcept {
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace varnik::common
