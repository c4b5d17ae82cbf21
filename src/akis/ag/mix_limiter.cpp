#include "akis/ag/mix_limiter.hpp"

#include <algorithm>
#include <cmath>

#include "akis/ag/peak.hpp"

namespace varnik::akis::ag {
namespace {

// The gain is worked out a little under the ceiling: the division and the multiply after it each
// round, and together they must not carry a sample past it.
constexpr float kGainCeiling = kLimiterCeiling * (1.0f - 1e-6f);
// Close enough to unity to take it (less than 0.001 dB away), so that a recovered gain is exactly 1
// and passes the mix as it is, within a second of the last reduction rather than the exponential's
// long tail of inaudible ones.
constexpr float kSnap = 1e-4f;

// One block frame by frame, `stride` samples a frame; stereo gets its own copy with the stride
// known, which the compiler unrolls.
template <std::size_t kStride>
[[gnu::always_inline]] inline float limit_frames(float* mix, std::size_t frames, std::size_t stride,
                                                 bool limiting, float release, float& gain_state) noexcept {
  if constexpr (kStride != 0) stride = kStride;
  float gain = gain_state;
  float lowest = gain;
  for (std::size_t j = 0; j < frames; ++j) {
    float* frame = mix + j * stride;
    if (gain < 1.0f) {
      const float next = gain + (1.0f - gain) * release;
      gain = next == gain || 1.0f - next < kSnap ? 1.0f : next;
    }
    if (limiting) {
      float peak = 0.0f;
      for (std::size_t c = 0; c < stride; ++c)
        peak = std::max(peak, std::abs(frame[c]));  // a NaN is left out
      // An infinite sample would take the gain to 0 and itself to NaN: it is left as it is.
      if (peak * gain > kLimiterCeiling && std::isfinite(peak)) gain = kGainCeiling / peak;
    }
    for (std::size_t c = 0; c < stride; ++c)
      frame[c] *= gain;
    lowest = std::min(lowest, gain);
  }
  gain_state = gain;
  return lowest;
}

}  // namespace

MixLimiter::MixLimiter(std::uint32_t sample_rate) noexcept
    : release_(1.0f -
               std::exp(-1000.0f / (kLimiterReleaseMs * static_cast<float>(std::max(sample_rate, 1u))))) {}

float MixLimiter::process(float* mix, std::size_t frames, std::size_t channels, bool limiting) noexcept {
  const std::size_t stride = std::max<std::size_t>(channels, 1);
  // At rest and under the ceiling: nothing to do, and nothing touched.
  if (gain_ == 1.0f && (!limiting || peak_of(mix, frames * stride) <= kLimiterCeiling)) return 1.0f;
  return stride == 2 ? limit_frames<2>(mix, frames, stride, limiting, release_, gain_)
                     : limit_frames<0>(mix, frames, stride, limiting, release_, gain_);
}

}  // namespace varnik::akis::ag
