/*
 * Undoes form encoding one character at a time and writes text as JSON literals. Decoding collects
 * raw bytes first and repairs the UTF-8 once at the end, because one character may be spread over
 * several escapes. The two conversions share no state.
 */
#include "ortak/yerel_giris/form_text.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>

#include "common/text.hpp"

namespace varnik::ortak::yerel_giris {
namespace {

std::optional<std::uint8_t> hex_digit(char c) noexcept {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  return std::nullopt;
}

}  // namespace

std::string decode_form_component(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '+') {
      bytes.push_back(' ');
      ++i;
      continue;
    }
    // Both characters after the percent sign must exist, so a trailing "%" or "%4" falls through
    // and is copied as it stands.
    if (c == '%' && i + 2 < text.size()) {
      const auto first = hex_digit(text[i + 1]);
      const auto second = hex_digit(text[i + 2]);
      if (second && (first || text[i + 1] == '+')) {
        // "%4A" gives 4 * 16 + 10 = 74, the letter J; "%+A" has no first digit and gives 10.
        const auto value = static_cast<std::uint8_t>(first ? *first * 16 + *second : *second);
        bytes.push_back(static_cast<char>(value));
        i += 3;
        continue;
      }
    }
    bytes.push_back(c);
    ++i;
  }
  return common::replace_invalid_utf8(bytes);
}

std::string json_quote(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (const char c : text) {
    const auto byte = static_cast<std::uint8_t>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (byte < 0x20) {
      out += "\\u00";
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0F]);
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace varnik::ortak::yerel_giris
