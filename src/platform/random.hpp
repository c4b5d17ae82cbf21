#pragma once
// The operating system's cryptographic random source.

#include <cstdint>
#include <span>

namespace varnik::platform {

// Fills `out` with cryptographically secure random bytes. Any thread except the audio thread (it
// may block until the system's entropy pool is ready); does not allocate. False when the source
// failed, in which case `out` is left zeroed.
[[nodiscard]] bool fill_random(std::span<std::uint8_t> out) noexcept;

}  // namespace varnik::platform
