/*
 * Turns an editor size into text and back; parsing splits at the first 'x' and clamps both
 * numbers, so "100x99999" comes back as 800x8192.
 */
#include "instance/editor_size.hpp"

namespace varnik::instance {
namespace {

constexpr std::size_t kMaxSideDigits = 5;

// A run of 1 to kMaxSideDigits decimal digits, the whole of `text`.
std::optional<int> side(std::string_view text) noexcept {
  // The digit limit keeps the value at 99999 or below, so the sum cannot overflow.
  if (text.empty() || text.size() > kMaxSideDigits) return std::nullopt;
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

std::string format_editor_size(EditorSize size) {
  return std::to_string(size.width) + "x" + std::to_string(size.height);
}

std::optional<EditorSize> parse_editor_size(std::string_view text) noexcept {
  const auto x = text.find('x');
  if (x == std::string_view::npos) return std::nullopt;
  const auto width = side(text.substr(0, x));
  // A second 'x' lands in this part, and side refuses it.
  const auto height = side(text.substr(x + 1));
  if (!width || !height) return std::nullopt;
  return constrain({*width, *height});
}

}  // namespace varnik::instance
