#pragma once
// Setting and removing this process's environment variables in tests, on either system.

#include <cstdlib>
#include <optional>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace varnik::test {

// Sets `name` to `value`, or removes it when there is none. Single-threaded test code only.
inline void set_env_var(const std::string& name, const std::optional<std::string>& value) {
#if defined(_WIN32)
  // Both the C runtime's copy (getenv) and the system's (what the platform layer reads); an empty
  // value is kept as empty in the system's copy, which the C runtime cannot hold.
  ::_putenv_s(name.c_str(), value ? value->c_str() : "");
  ::SetEnvironmentVariableA(name.c_str(), value ? value->c_str() : nullptr);
#else
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
#endif
}

}  // namespace varnik::test
