/*
 * Fills a buffer from the kernel's random source, looping because getrandom may return fewer bytes
 * than asked.
 */
#include "platform/random.hpp"

#include <sys/random.h>
#include <cerrno>
#include <cstring>

namespace varnik::platform {

bool fill_random(std::span<std::uint8_t> out) noexcept {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Clears the bytes already written too, so no half-filled buffer remains.
      std::memset(out.data(), 0, out.size());
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace varnik::platform
