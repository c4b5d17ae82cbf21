#pragma once
// The smallest host settings the audio path is built for. A host that reports less (a zero rate
// before it knows its own, a tiny largest block) is treated as if it had reported these, so every
// buffer sized from them can hold what arrives.

#include <cstddef>
#include <cstdint>

namespace varnik::common {

// Sample rates below this are raised to it before any buffer is sized or any ratio is taken.
inline constexpr std::uint32_t kMinSampleRateHz = 8000;
// Largest-block sizes below this are raised to it.
inline constexpr std::size_t kMinMaxBlockFrames = 64;

// Any thread; pure.
constexpr std::uint32_t floor_sample_rate(std::uint32_t rate_hz) noexcept {
  return rate_hz < kMinSampleRateHz ? kMinSampleRateHz : rate_hz;
}
constexpr std::size_t floor_max_block(std::size_t frames) noexcept {
  return frames < kMinMaxBlockFrames ? kMinMaxBlockFrames : frames;
}

}  // namespace varnik::common
