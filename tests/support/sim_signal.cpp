/*
 * Builds signals as closures that hold only their parameters and compute each sample from its
 * index alone. The noise generators hash the index with a key made from the seed instead of
 * stepping a generator, so samples can be requested in any order, and repeatedly, with the same
 * result.
 */
#include "support/sim_signal.hpp"

#include <cmath>
#include <numbers>

namespace varnik::test {
namespace {

// Each step is invertible, so two different inputs never give the same hash.
std::uint64_t mix(std::uint64_t x) noexcept {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// Uniform in [-1, 1).
float unit(std::uint64_t bits) noexcept {
  return static_cast<float>(static_cast<double>(bits >> 11) * 0x1.0p-52 - 1.0);
}

}  // namespace

Signal sine_signal(double left_hz, double right_hz, float amplitude) {
  return [=](std::uint64_t index) {
    const auto phase = [index](double hz) {
      const double cycles = hz * static_cast<double>(index) / 48000.0;
      // Dropping whole cycles before scaling keeps the sine's argument small, and so precise, at
      // large indices.
      return 2.0 * std::numbers::pi * (cycles - std::floor(cycles));
    };
    return StereoSample{amplitude * static_cast<float>(std::sin(phase(left_hz))),
                        amplitude * static_cast<float>(std::sin(phase(right_hz)))};
  };
}

Signal noise_signal(std::uint64_t seed, float amplitude) {
  const std::uint64_t key = mix(seed);
  return [=](std::uint64_t index) {
    // Left hashes even numbers and right odd ones, so the channels never share an input.
    return StereoSample{amplitude * unit(mix(key ^ (2 * index))),
                        amplitude * unit(mix(key ^ (2 * index + 1)))};
  };
}

Signal smooth_noise_signal(std::uint64_t seed, float amplitude, std::uint32_t spacing) {
  const std::uint64_t key = mix(seed);
  // Spacing 0 would divide by zero and is treated as 1, where every sample is a knot.
  const std::uint64_t d = spacing == 0 ? 1 : spacing;
  return [=](std::uint64_t index) {
    const std::uint64_t knot = index / d;
    // Raised-cosine interpolation between neighbouring knots.
    const double f = static_cast<double>(index % d) / static_cast<double>(d);
    // The weight is flat at both knots, which avoids corners there. With spacing 8, index 10 lies
    // a quarter past knot 1 and takes about 0.146 of knot 2.
    const auto w = static_cast<float>(0.5 - 0.5 * std::cos(std::numbers::pi * f));
    const auto at = [&](std::uint64_t k, std::uint64_t channel) {
      return unit(mix(key ^ (2 * k + channel)));
    };
    return StereoSample{amplitude * ((1 - w) * at(knot, 0) + w * at(knot + 1, 0)),
                        amplitude * ((1 - w) * at(knot, 1) + w * at(knot + 1, 1))};
  };
}

Signal silent_signal() {
  return [](std::uint64_t) { return StereoSample{}; };
}

}  // namespace varnik::test
