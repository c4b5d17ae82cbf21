/*
 * Converts text between UTF-8 and UTF-16 and turns system error codes into readable text. Each
 * conversion asks the system twice, first for the size and then for the text, with the same input
 * and flags so that the two agree. Lengths are explicit, so inputs need no terminating zero.
 * error_text uses to_utf8 for the system's message.
 */
#include "platform/windows/wide_text.hpp"

#include <windows.h>

#include <climits>

namespace varnik::platform::windows {

std::wstring to_wide(std::string_view text) {
  // The system call rejects a length of 0 and takes an int, so both cases end here.
  if (text.empty() || text.size() > INT_MAX) return {};
  const int length = static_cast<int>(text.size());
  const int needed = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
  if (needed <= 0) return {};
  std::wstring out(static_cast<std::size_t>(needed), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, out.data(), needed);
  return out;
}

std::optional<std::string> to_utf8(std::wstring_view text) {
  if (text.empty()) return std::string();
  if (text.size() > INT_MAX) return std::nullopt;
  const int length = static_cast<int>(text.size());
  const int needed =
      ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), length, nullptr, 0, nullptr, nullptr);
  // The flag makes a lone surrogate fail the size query, which then returns 0.
  if (needed <= 0) return std::nullopt;
  std::string out(static_cast<std::size_t>(needed), '\0');
  ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), length, out.data(), needed, nullptr,
                        nullptr);
  return out;
}

std::string error_text(std::uint32_t code) {
  wchar_t* buffer = nullptr;
  // The system allocates the buffer and stores its address through the cast pointer. Inserts such
  // as %1 stay as they are, since no arguments are passed for them.
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (n > 0 && buffer != nullptr) {
    std::wstring_view message(buffer, n);
    // "Access is denied." with its line break ends up as "Access is denied (os error 5)".
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                                message.back() == L' ' || message.back() == L'.'))
      message.remove_suffix(1);
    text = to_utf8(message).value_or(std::string());
  }
  if (buffer != nullptr) ::LocalFree(buffer);
  if (text.empty()) text = "system error";
  return text + " (os error " + std::to_string(code) + ")";
}

}  // namespace varnik::platform::windows
