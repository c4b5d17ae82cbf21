#pragma once
// A log folder of the benchmark program's own: made under the system's temporary folder on first
// use, named to its instances through LOCALAPPDATA, and removed when the program ends.

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace varnik::bench {

// The folder, made at the first call with `prefix` (later calls return it whatever they pass).
// Set-up only, before any instance starts; allocates.
inline const std::filesystem::path& log_base(const char* prefix) {
  static const std::filesystem::path base = [prefix] {
    std::string templ = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    const char* made = ::mkdtemp(templ.data());
    if (made == nullptr) std::abort();
    ::setenv("LOCALAPPDATA", made, 1);
    return std::filesystem::path(made);
  }();
  static const struct Remover {
    ~Remover() {
      std::error_code ec;
      std::filesystem::remove_all(base, ec);
    }
  } remover;
  return base;
}

}  // namespace varnik::bench
