#pragma once
// Clocks. Any thread, including the audio thread; never allocate or block.

#include <cstdint>

namespace varnik::platform {

// Microseconds on a monotonic clock with an arbitrary origin; never goes backwards.
std::int64_t monotonic_micros() noexcept;

// Wall-clock milliseconds since 1970-01-01 00:00:00 UTC; negative when the clock is set earlier.
std::int64_t wall_clock_millis() noexcept;
// The same clock in microseconds, for what must line up with other machines finer than a
// millisecond (the shared metronome).
std::int64_t wall_clock_micros() noexcept;
// The same clock in whole seconds (expiry times).
std::int64_t wall_clock_seconds() noexcept;

}  // namespace varnik::platform
