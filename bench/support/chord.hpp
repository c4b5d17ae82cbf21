#pragma once
// The benchmarks' music: one second of a chord with a little noise, interleaved stereo.

#include <cmath>
#include <cstddef>
#include <numbers>
#include <random>
#include <vector>

namespace varnik::bench {

// `rate` frames of a three-note chord, the right channel at 0.8 of the left, with uniform noise of
// ±0.01 from `seed`. Any thread; allocates.
inline std::vector<float> chord_second(double rate, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> noise(-0.01f, 0.01f);
  const auto frames = static_cast<std::size_t>(rate);
  std::vector<float> v(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double s = 0.3 * std::sin(2 * std::numbers::pi * 220 * t) +
                     0.2 * std::sin(2 * std::numbers::pi * 277 * t) +
                     0.1 * std::sin(2 * std::numbers::pi * 1330 * t);
    v[2 * i] = static_cast<float>(s) + noise(rng);
    v[2 * i + 1] = static_cast<float>(0.8 * s) + noise(rng);
  }
  return v;
}

}  // namespace varnik::bench
