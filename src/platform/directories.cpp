/*
 * Creates a directory tree and judges success by what exists afterwards, since create_directories
 * also returns false for a directory already there.
 */
#include "platform/files.hpp"

#include <system_error>

namespace varnik::platform {

bool make_directories(const std::filesystem::path& dir) noexcept {
  try {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return std::filesystem::is_directory(dir, ec);
  } catch (...) {  // path allocation failure
    return false;
  }
}

}  // namespace varnik::platform
