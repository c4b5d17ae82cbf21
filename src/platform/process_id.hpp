#pragma once
// This process's id, as the system shows it to other programs.

#include <cstdint>

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

namespace varnik::platform {

// Any thread; never allocates.
inline std::uint64_t current_process_id() noexcept {
#if defined(_WIN32)
  return static_cast<std::uint64_t>(::_getpid());
#else
  return static_cast<std::uint64_t>(::getpid());
#endif
}

}  // namespace varnik::platform
