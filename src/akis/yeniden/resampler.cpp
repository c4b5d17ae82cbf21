#include "akis/yeniden/resampler.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "common/audio_floors.hpp"

namespace varnik::akis::yeniden {

Resampler::Resampler(double cutoff_request) noexcept
    : cutoff_(std::clamp(std::isnan(cutoff_request) ? kMaxCutoff : cutoff_request, kMinCutoff, kMaxCutoff)) {
  using std::numbers::pi;
  const double c = cutoff_;
  for (std::size_t p = 0; p <= kPhases; ++p) {
    const double f = static_cast<double>(p) / kPhases;
    std::array<double, kTaps> h{};
    double sum = 0.0;
    for (std::size_t k = 0; k < kTaps; ++k) {
      const double t = static_cast<double>(k) - static_cast<double>(kHistory) - f;
      const double x = t / 8.0;
      const double w = std::abs(x) < 1.0
                           ? 0.42 - 0.5 * std::cos(pi * (x + 1.0)) + 0.08 * std::cos(2.0 * pi * (x + 1.0))
                           : 0.0;
      const double s = std::abs(c * t) < 1e-9 ? 1.0 : std::sin(pi * c * t) / (pi * c * t);
      h[k] = w * s * c;
      sum += h[k];
    }
    for (std::size_t k = 0; k < kTaps; ++k)
      table_[p * kTaps + k] = static_cast<float>(h[k] / sum);
  }
}

std::size_t Resampler::process(halka::RingBuffer& input, double step, float* output,
                               std::size_t output_capacity) noexcept {
  if (!(step > 0.0 && step <= kMaxStep)) return 0;  // also refuses NaN
  const std::size_t channels = input.channels();
  const std::size_t frames_wanted = output_capacity / channels;
  std::size_t i = 0;
  for (; i < frames_wanted; ++i) {
    double g = std::floor(position_);
    if (g < static_cast<double>(kHistory)) {
      position_ = kStartPosition;
      g = kStartPosition;
    }
    const auto base = static_cast<std::size_t>(g) - kHistory;
    if (input.count() < base + kTaps) break;  // the taps read frames base .. base + 15

    const double phi = (position_ - g) * kPhases;
    const auto ph = std::min(static_cast<std::size_t>(phi), kPhases - 1);
    const auto mu = static_cast<float>(phi - static_cast<double>(ph));
    const float* lo = &table_[ph * kTaps];
    const float* hi = lo + kTaps;
    float* out = output + i * channels;
    if (channels == 2 && input.contiguous_from(base) >= kTaps) {
      // Stereo from contiguous frames, the common case: each coefficient twice, so that the taps
      // line up with interleaved samples, and eight running sums (four per channel) so that the
      // loops vectorise without reordering any single sum.
      std::array<float, 2 * kTaps> coeff2;
      for (std::size_t j = 0; j < 2 * kTaps; ++j)
        coeff2[j] = lo[j / 2] + (hi[j / 2] - lo[j / 2]) * mu;
      const float* src = input.frame(base);
      std::array<float, 8> acc{};
      for (std::size_t j = 0; j < 2 * kTaps; j += 8) {
        for (std::size_t t = 0; t < 8; ++t)
          acc[t] += coeff2[j + t] * src[j + t];
      }
      out[0] = (acc[0] + acc[4]) + (acc[2] + acc[6]);
      out[1] = (acc[1] + acc[5]) + (acc[3] + acc[7]);
    } else {
      std::array<float, kTaps> coeff;
      for (std::size_t k = 0; k < kTaps; ++k)
        coeff[k] = lo[k] + (hi[k] - lo[k]) * mu;
      for (std::size_t ch = 0; ch < channels; ++ch) {
        float acc = 0.0f;
        for (std::size_t k = 0; k < kTaps; ++k)
          acc += coeff[k] * input.frame(base + k)[ch];
        out[ch] = acc;
      }
    }
    position_ += step;
  }

  const double consumable = std::floor(position_) - static_cast<double>(kHistory);
  const std::size_t e = consumable <= 0.0 ? 0 : std::min(static_cast<std::size_t>(consumable), input.count());
  input.consume(e);
  position_ -= static_cast<double>(e);
  return i;
}

double capture_cutoff(double host_rate) noexcept {
  return 0.9 * std::min(48000.0 / host_rate, 1.0);
}

double playback_cutoff(double host_rate) noexcept {
  return 0.9 * std::min(std::max(host_rate, static_cast<double>(common::kMinSampleRateHz)) / 48000.0, 1.0);
}

}  // namespace varnik::akis::yeniden
