#include "platform/environment.hpp"

#include <windows.h>

#include "platform/windows/wide_text.hpp"

namespace varnik::platform {
namespace {

// The variable's UTF-16 value, or nothing when it is unset.
std::optional<std::wstring> wide_variable(const char* name) {
  const std::wstring wide_name = windows::to_wide(name);
  for (DWORD capacity = 256;;) {
    std::wstring value(capacity, L'\0');
    ::SetLastError(ERROR_SUCCESS);
    const DWORD n = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), capacity);
    if (n == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::wstring();  // set and empty
    }
    if (n < capacity) {
      value.resize(n);
      return value;
    }
    capacity = n;  // the size needed, terminating zero included
  }
}

}  // namespace

std::optional<std::string> environment_variable(const char* name) {
  const auto value = wide_variable(name);
  if (!value) return std::nullopt;
  return windows::to_utf8(*value);
}

std::optional<std::filesystem::path> app_data_base_directory() {
  // The path is built from the UTF-16 text itself: a narrow path would go through the code page.
  if (auto v = wide_variable("LOCALAPPDATA"); v && windows::to_utf8(*v)) return std::filesystem::path(*v);
  return std::nullopt;
}

}  // namespace varnik::platform
