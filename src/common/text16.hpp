#pragma once
// UTF-8 to the UTF-16 strings of the VST3 interfaces and back.

#include <cstddef>
#include <cwchar>
#include <string>
#include <string_view>

namespace varnik::common {

// Copies `text` into `out` (room for `capacity` units, terminator included), cutting if needed.
void to_utf16(std::string_view text, char16_t* out, std::size_t capacity) noexcept;
// Reads a zero-terminated UTF-16 string of at most `capacity` units.
std::string from_utf16(const char16_t* text, std::size_t capacity);
#if WCHAR_MAX == 0xFFFF
// The same where the VST3 interfaces' UTF-16 unit is wchar_t (Windows).
void to_utf16(std::string_view text, wchar_t* out, std::size_t capacity) noexcept;
std::string from_utf16(const wchar_t* text, std::size_t capacity);
#endif
// Copies into a fixed char array, terminated, cut if needed.
void copy_text(std::string_view text, char* out, std::size_t capacity) noexcept;

}  // namespace varnik::common
