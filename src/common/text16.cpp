/*
 * Converts between UTF-8 and UTF-16 held in buffers of fixed size. Two templates carry the
 * conversions so that the char16_t and wchar_t overloads share them; the byte copy at the end
 * decodes nothing. Writing to a capacity of zero touches nothing, and any other capacity ends in a
 * terminator.
 */
#include "common/text16.hpp"

#include <cstdint>

namespace varnik::common {
namespace {

template <typename Unit>
void write_utf16(std::string_view text, Unit* out, std::size_t capacity) noexcept {
  if (capacity == 0) return;
  std::size_t o = 0;
  // One unit is held back for the terminator, so a capacity of 4 takes at most 3 units of text.
  for (std::size_t i = 0; i < text.size() && o + 1 < capacity;) {
    const auto b = static_cast<std::uint8_t>(text[i]);
    // Stays in place for a byte that starts no sequence, or whose sequence would run past the end
    // of the text; just that one byte is then consumed.
    char32_t c = 0xFFFD;
    std::size_t len = 1;
    if (b < 0x80) {
      c = b;
    } else if ((b & 0xE0) == 0xC0 && i + 1 < text.size()) {
      c = ((b & 0x1Fu) << 6) | (static_cast<std::uint8_t>(text[i + 1]) & 0x3Fu), len = 2;
    } else if ((b & 0xF0) == 0xE0 && i + 2 < text.size()) {
      c = ((b & 0x0Fu) << 12) | ((static_cast<std::uint8_t>(text[i + 1]) & 0x3Fu) << 6) |
          (static_cast<std::uint8_t>(text[i + 2]) & 0x3Fu),
      len = 3;
    } else if ((b & 0xF8) == 0xF0 && i + 3 < text.size()) {
      c = ((b & 0x07u) << 18) | ((static_cast<std::uint8_t>(text[i + 1]) & 0x3Fu) << 12) |
          ((static_cast<std::uint8_t>(text[i + 2]) & 0x3Fu) << 6) |
          (static_cast<std::uint8_t>(text[i + 3]) & 0x3Fu),
      len = 4;
    }
    i += len;
    if (c >= 0x10000) {
      // A surrogate pair needs two units besides the terminator. When they are not there the copy
      // ends, so half a pair is never written.
      if (o + 2 >= capacity) break;
      // U+1F600 less 0x10000 is 0xF600: its upper bits, 0x3D, give D83D and its lower ten, 0x200,
      // give DE00.
      c -= 0x10000;
      out[o++] = static_cast<Unit>(0xD800 + (c >> 10));
      out[o++] = static_cast<Unit>(0xDC00 + (c & 0x3FF));
    } else {
      out[o++] = static_cast<Unit>(c);
    }
  }
  out[o] = 0;
}

template <typename Unit>
std::string read_utf16(const Unit* text, std::size_t capacity) {
  std::string out;
  // The capacity is tested before the unit is read, so a buffer without a terminator is read to
  // its end and no further.
  for (std::size_t i = 0; i < capacity && text[i] != 0; ++i) {
    char32_t c = static_cast<char32_t>(text[i]);
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < capacity && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      // ++i consumes the low surrogate as well: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
      // 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(text[++i]) - 0xDC00);
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace

void to_utf16(std::string_view text, char16_t* out, std::size_t capacity) noexcept {
  write_utf16(text, out, capacity);
}
std::string from_utf16(const char16_t* text, std::size_t capacity) {
  return read_utf16(text, capacity);
}
#if WCHAR_MAX == 0xFFFF
void to_utf16(std::string_view text, wchar_t* out, std::size_t capacity) noexcept {
  write_utf16(text, out, capacity);
}
std::string from_utf16(const wchar_t* text, std::size_t capacity) {
  return read_utf16(text, capacity);
}
#endif

void copy_text(std::string_view text, char* out, std::size_t capacity) noexcept {
  if (capacity == 0) return;
  // Zero capacity has already returned, so capacity - 1 cannot wrap. The limit counts bytes, not
  // characters.
  const std::size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
  text.copy(out, n);
  out[n] = 0;
}

}  // namespace varnik::common
