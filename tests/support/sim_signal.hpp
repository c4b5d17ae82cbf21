#pragma once
// The audio a simulated sender captures: a pure function of the sender's 48 kHz sample index, so
// that any stretch of it can be regenerated later (to compare against what the receiver played).

#include <cstdint>
#include <functional>

namespace varnik::test {

struct StereoSample {
  float left = 0.0f;
  float right = 0.0f;
};

// Sample `index` (counted from the sender's first captured sample) of a stereo signal.
using Signal = std::function<StereoSample(std::uint64_t index)>;

// Two sines, one per channel, with the given peak amplitude.
Signal sine_signal(double left_hz, double right_hz, float amplitude);

// White noise, uniform in ±amplitude, independent per channel and per seed.
Signal noise_signal(std::uint64_t seed, float amplitude);

// Noise that moves smoothly between random values `spacing` samples apart (most of its energy lies
// below 48000 / spacing Hz, where the codec keeps the waveform): good for matching output to input.
Signal smooth_noise_signal(std::uint64_t seed, float amplitude, std::uint32_t spacing = 8);

// Silence.
Signal silent_signal();

}  // namespace varnik::test
