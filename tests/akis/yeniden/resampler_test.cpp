#include "akis/yeniden/resampler.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace varnik::akis::yeniden {
namespace {

using halka::RingBuffer;

TEST(Resampler, TableIsNormalisedAndPhaseZeroIsSymmetric) {
  const Resampler r(0.9);
  for (std::size_t p = 0; p <= kPhases; ++p) {
    double sum = 0;
    for (std::size_t k = 0; k < kTaps; ++k)
      sum += r.coefficient(p, k);
    ASSERT_NEAR(sum, 1.0, 1e-6) << "phase " << p;
  }
  // Phase 0 is centred on tap 7; the window closes at tap 15 (8 frames away).
  for (std::size_t j = 1; j <= 7; ++j)
    EXPECT_FLOAT_EQ(r.coefficient(0, 7 - j), r.coefficient(0, 7 + j));
  EXPECT_EQ(r.coefficient(0, 15), 0.0f);
  for (std::size_t k = 0; k < kTaps; ++k)
    EXPECT_LE(r.coefficient(0, k), r.coefficient(0, 7));
  // Phase 128 is phase 0 moved one frame on.
  for (std::size_t k = 1; k < kTaps; ++k)
    EXPECT_NEAR(r.coefficient(128, k), r.coefficient(0, k - 1), 1e-7);
}

TEST(Resampler, CutoffIsClamped) {
  EXPECT_EQ(Resampler(0.05).cutoff(), 0.1);
  EXPECT_EQ(Resampler(1.2).cutoff(), 0.99);
  EXPECT_EQ(Resampler(0.5).cutoff(), 0.5);
  EXPECT_DOUBLE_EQ(capture_cutoff(44100), 0.9);
  EXPECT_DOUBLE_EQ(capture_cutoff(48000), 0.9);
  EXPECT_DOUBLE_EQ(capture_cutoff(96000), 0.45);
  EXPECT_DOUBLE_EQ(playback_cutoff(44100), 0.9 * 44100 / 48000);
  EXPECT_DOUBLE_EQ(playback_cutoff(4000), 0.9 * 8000 / 48000);
}

TEST(Resampler, NeedsSixteenFramesForTheFirstOutput) {
  for (const std::size_t held : {15u, 16u}) {
    RingBuffer ring(64, 1);
    const std::vector<float> in(held, 0.5f);
    ring.write(in.data(), in.size());
    Resampler r(0.9);
    std::vector<float> out(8);
    const std::size_t made = r.process(ring, 1.0, out.data(), out.size());
    EXPECT_EQ(made, held == 16 ? 1u : 0u);
    EXPECT_EQ(ring.count(), 15u);  // one frame consumed from 16; none from 15
    EXPECT_EQ(r.position(), 7.0);
    if (made) {
      EXPECT_NEAR(out[0], 0.5f, 1e-6);
    }
  }
}

// With step 1 from the start position every output uses phase 0 and is centred on the input frame
// seven places after the oldest retained one: an impulse at input frame 7 + j peaks at output j.
TEST(Resampler, StepOneIsASevenFrameDelayedLowPass) {
  RingBuffer ring(256, 2);
  std::vector<float> in(2 * 100, 0.0f);
  in[2 * 27] = 1.0f;       // left impulse at frame 27
  in[2 * 40 + 1] = -1.0f;  // right impulse at frame 40
  ring.write(in.data(), in.size());
  Resampler r(0.9);
  std::vector<float> out(2 * 100);
  const std::size_t made = r.process(ring, 1.0, out.data(), out.size());
  ASSERT_EQ(made, 100u - 15u);
  std::size_t left_peak = 0, right_peak = 0;
  for (std::size_t i = 0; i < made; ++i) {
    if (out[2 * i] > out[2 * left_peak]) left_peak = i;
    if (out[2 * i + 1] < out[2 * right_peak + 1]) right_peak = i;
  }
  EXPECT_EQ(left_peak, 20u);
  EXPECT_EQ(right_peak, 33u);
  EXPECT_FLOAT_EQ(out[2 * 20], r.coefficient(0, 7));
  EXPECT_EQ(ring.count(), 15u);  // 7 of history plus the 8 frames of look-ahead stay
}

TEST(Resampler, DecimatingBy48000Over44100Gives441FramesPer480) {
  RingBuffer ring(2048, 1);
  Resampler r(playback_cutoff(44100));
  const std::vector<float> block(480, 0.25f);
  std::vector<float> out(1024);
  std::size_t produced = 0, consumed = 0;
  for (int b = 0; b < 1000; ++b) {
    ring.write(block.data(), block.size());
    const std::size_t before = ring.count();
    produced += r.process(ring, 48000.0 / 44100.0, out.data(), out.size());
    consumed += before - ring.count();
  }
  EXPECT_NEAR(static_cast<double>(produced) / static_cast<double>(consumed), 441.0 / 480.0, 1e-4);
  // All 480000 frames went in; the last 15 stay back as context.
  EXPECT_NEAR(static_cast<double>(produced), (480000.0 - 15) * 441 / 480, 1.0);
}

// Fits a sine of known frequency (and an offset) to `x`; returns amplitude and signal-to-error ratio.
std::pair<double, double> fit_sine(const std::vector<float>& x, double cycles_per_sample) {
  double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0;
  for (std::size_t n = 0; n < x.size(); ++n) {
    const double w = 2 * std::numbers::pi * cycles_per_sample * static_cast<double>(n);
    const double s = std::sin(w), c = std::cos(w);
    ss += s * s, sc += s * c, cc += c * c, xs += x[n] * s, xc += x[n] * c;
  }
  const double det = ss * cc - sc * sc;
  const double a = (xs * cc - xc * sc) / det, b = (xc * ss - xs * sc) / det;
  double signal = 0, error = 0;
  for (std::size_t n = 0; n < x.size(); ++n) {
    const double w = 2 * std::numbers::pi * cycles_per_sample * static_cast<double>(n);
    const double model = a * std::sin(w) + b * std::cos(w);
    signal += model * model;
    error += (x[n] - model) * (x[n] - model);
  }
  return {std::hypot(a, b), 10 * std::log10(signal / error)};
}

TEST(Resampler, SineSurvives44100To48000AndBack) {
  constexpr double kHz = 1000.0;
  RingBuffer at44(4096, 1), at48(4096, 1);
  Resampler up(capture_cutoff(44100)), down(playback_cutoff(44100));
  std::vector<float> scratch(2048), result;
  for (int block = 0; block < 100; ++block) {  // 100 blocks of 441 frames: one second
    std::vector<float> in(441);
    for (std::size_t n = 0; n < in.size(); ++n) {
      in[n] = 0.5f * static_cast<float>(
                         std::sin(2 * std::numbers::pi * kHz *
                                  static_cast<double>(static_cast<std::size_t>(block) * 441 + n) / 44100));
    }
    at44.write(in.data(), in.size());
    const std::size_t m = up.process(at44, 44100.0 / 48000.0, scratch.data(), scratch.size());
    at48.write(scratch.data(), m);
    const std::size_t k = down.process(at48, 48000.0 / 44100.0, scratch.data(), scratch.size());
    result.insert(result.end(), scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(k));
  }
  ASSERT_GT(result.size(), 44000u);
  const std::vector<float> steady(result.begin() + 100, result.end());
  const auto [amplitude, ser_db] = fit_sine(steady, kHz / 44100);
  std::printf("1 kHz sine 44.1 -> 48 -> 44.1 kHz: amplitude %.5f, signal-to-error %.1f dB\n", amplitude,
              ser_db);
  EXPECT_NEAR(amplitude, 0.5, 0.0025);
  EXPECT_GT(ser_db, 60.0);
}

TEST(Resampler, RefusesNonsenseSteps) {
  RingBuffer ring(64, 1);
  const std::vector<float> in(40, 1.0f);
  ring.write(in.data(), in.size());
  Resampler r(0.9);
  std::vector<float> out(8);
  for (double step : {0.0, -1.0, std::nan(""), 1e9})
    EXPECT_EQ(r.process(ring, step, out.data(), out.size()), 0u);
  EXPECT_EQ(ring.count(), 40u);
}

}  // namespace
}  // namespace varnik::akis::yeniden
