/*
 * Fills the caller's span from the system's preferred random generator, in chunks of at most
 * 0x10000000 bytes because the call takes a 32-bit length; an empty span succeeds without a call.
 */
#include "platform/random.hpp"

// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <cstring>

namespace varnik::platform {

bool fill_random(std::span<std::uint8_t> out) noexcept {
  std::size_t done = 0;
  while (done < out.size()) {
    const std::size_t left = out.size() - done;
    const ULONG chunk = left > 0x10000000u ? 0x10000000u : static_cast<ULONG>(left);
    if (!BCRYPT_SUCCESS(
            ::BCryptGenRandom(nullptr, out.data() + done, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      // Chunks filled before the failure are wiped too, so a false return leaves only zeros.
      std::memset(out.data(), 0, out.size());
      return false;
    }
    done += chunk;
  }
  return true;
}

}  // namespace varnik::platform
