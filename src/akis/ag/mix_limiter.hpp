#pragma once
// The limiter on the peers' mix. It keeps the mix under a ceiling just below full scale without
// looking ahead, so it adds no latency: a frame that would pass the ceiling at the present gain
// lowers the gain at once to what brings it just under (one gain for every channel of the frame, so
// the stereo image stays), and the gain then recovers towards unity with a release of about
// kLimiterReleaseMs. The first peak over the ceiling is shaped sample by sample (for those few
// samples it acts as a clipper would); the peaks after it meet a gain already lowered. A mix that
// stays under the ceiling at unity gain passes bit for bit.

#include <cstddef>
#include <cstdint>

namespace varnik::akis::ag {

inline constexpr float kLimiterCeiling = 0.966f;  // about -0.3 dBFS
inline constexpr float kLimiterReleaseMs = 100.0f;

class MixLimiter {
 public:
  // Set-up thread; `sample_rate` as the endpoint has it (at least 8000).
  explicit MixLimiter(std::uint32_t sample_rate) noexcept;

  // Limits `frames` frames of `mix` (`channels` interleaved, at least 1) in place. With `limiting`
  // false a lowered gain only recovers, so that switching the limiter off never jumps. Returns the
  // smallest gain applied in the block (1: none). Audio thread; never allocates.
  float process(float* mix, std::size_t frames, std::size_t channels, bool limiting) noexcept;

  // The gain the next frame starts from. Audio thread (or tests between blocks).
  float gain() const noexcept { return gain_; }

 private:
  float release_;  // share of the way back to unity per frame
  float gain_ = 1.0f;
};

}  // namespace varnik::akis::ag
