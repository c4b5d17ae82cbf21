#include "akis/yeniden/resampler.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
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

// Resamplers of one cutoff (after clamping) read one table; another cutoff gets its own; a table
// rebuilt after its last holder went is the one it replaced.
TEST(Resampler, ResamplersOfOneCutoffShareOneTable) {
  CoefficientTable first_copy{};
  {
    const Resampler a(0.9), b(0.9), other(playback_cutoff(44100));
    EXPECT_EQ(&a.table(), &b.table());
    EXPECT_NE(&a.table(), &other.table());
    EXPECT_NE(a.table(), other.table());
    const Resampler low(0.05), clamped(kMinCutoff), nan(std::nan("")), high(kMaxCutoff);
    EXPECT_EQ(&low.table(), &clamped.table());
    EXPECT_EQ(&nan.table(), &high.table());
    EXPECT_NE(&low.table(), &high.table());
    first_copy = a.table();
  }
  const Resampler again(0.9);
  EXPECT_EQ(again.table(), first_copy);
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

// Input frame n of channel ch in the tests below: a pseudo-random value, different in each channel.
float noise(std::size_t n, std::size_t ch) {
  const std::uint32_t h = static_cast<std::uint32_t>(n * 2654435761u + ch * 40503u);
  return static_cast<float>((h >> 8) % 2001) / 1000.0f - 1.0f;
}

struct StepOneCase {
  double first_step;  // one output at this step leaves the read position at 7 + first_step
  std::size_t channels;
};

// At a step of exactly one the phase stays where the position stands: every output is the input
// convolved with that phase's coefficients (interpolated between two table phases unless the
// fraction falls on one).
TEST(Resampler, StepOneKeepsThePhaseOfThePosition) {
  const StepOneCase cases[] = {{1.0, 2}, {0.25, 2}, {0.3, 2}, {0.3, 1}, {0.7, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "first step " << c.first_step << ", " << c.channels << " channels");
    RingBuffer ring(256, c.channels);
    std::vector<float> in(200 * c.channels);
    for (std::size_t n = 0; n < 200; ++n) {
      for (std::size_t ch = 0; ch < c.channels; ++ch)
        in[n * c.channels + ch] = noise(n, ch);
    }
    ring.write(in.data(), in.size());
    Resampler r(0.9);
    std::vector<float> out(100 * c.channels);
    ASSERT_EQ(r.process(ring, c.first_step, out.data(), c.channels), 1u);
    ASSERT_NEAR(r.position(), 7.0 + c.first_step - (c.first_step >= 1.0 ? 1.0 : 0.0), 1e-9);
    const std::size_t consumed = 200 - ring.count();
    const double phase = (r.position() - 7.0) * kPhases;
    const auto p = static_cast<std::size_t>(phase);
    const double mu = phase - static_cast<double>(p);
    ASSERT_EQ(r.process(ring, 1.0, out.data(), out.size()), 100u);
    for (std::size_t i = 0; i < 100; ++i) {
      for (std::size_t ch = 0; ch < c.channels; ++ch) {
        double expected = 0;
        for (std::size_t k = 0; k < kTaps; ++k) {
          const double coeff = r.coefficient(p, k) + (r.coefficient(p + 1, k) - r.coefficient(p, k)) * mu;
          expected += coeff * in[(consumed + i + k) * c.channels + ch];
        }
        ASSERT_NEAR(out[i * c.channels + ch], expected, 2e-6) << "output " << i << " channel " << ch;
      }
    }
  }
}

struct WrapCase {
  std::size_t channels;
  double step;
};

// The same input through a ring that wraps nowhere near the taps and through rings that wrap at
// every place among them: the same output, whichever way each frame was worked out.
TEST(Resampler, OutputDoesNotDependOnWhereTheRingWraps) {
  const WrapCase cases[] = {{2, 1.0},   {2, 2.0},  {2, 48000.0 / 44100}, {2, 44100.0 / 48000},
                            {1, 1.003}, {3, 0.997}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.channels << " channels, step " << c.step);
    std::vector<float> in(64 * c.channels);
    for (std::size_t n = 0; n < 64; ++n) {
      for (std::size_t ch = 0; ch < c.channels; ++ch)
        in[n * c.channels + ch] = noise(n, ch);
    }
    const auto resample = [&](std::size_t wrap_after) {
      RingBuffer ring(64, c.channels);
      const std::vector<float> filler((64 - wrap_after) * c.channels, 9.0f);
      ring.write(filler.data(), filler.size());
      ring.consume(ring.count());  // the read position now lies wrap_after frames before the end
      ring.write(in.data(), in.size());
      Resampler r(0.9);
      std::vector<float> out(64 * c.channels);
      out.resize(r.process(ring, c.step, out.data(), out.size()) * c.channels);
      return out;
    };
    const std::vector<float> straight = resample(64);
    ASSERT_GE(straight.size(), 20 * c.channels);
    for (std::size_t wrap_after = 1; wrap_after < 64; ++wrap_after) {
      const std::vector<float> wrapped = resample(wrap_after);
      ASSERT_EQ(wrapped.size(), straight.size()) << "wrapping after " << wrap_after;
      for (std::size_t i = 0; i < straight.size(); ++i)
        ASSERT_FLOAT_EQ(wrapped[i], straight[i]) << "wrapping after " << wrap_after << ", sample " << i;
    }
  }
}

// Every vector path this processor runs gives the plain loop's output bit for bit: at whole steps
// (one phase for the whole run) and fractional ones, with the step moving from call to call as the
// player steers it, through a ring that wraps among the taps.
TEST(Resampler, EveryVectorPathGivesThePlainLoopsOutput) {
  EXPECT_EQ(Resampler(0.9).vector_path(), best_vector_path());
  const double steps[] = {1.0, 2.0, 1.003, 0.997, 48000.0 / 44100, 44100.0 / 48000, 0.5};
  const auto resample = [](VectorPath path, double step, bool steered) {
    RingBuffer ring(1500, 2);
    Resampler r(playback_cutoff(44100), path);
    std::vector<float> in(2 * 480), out(2 * 1200), all;
    for (std::size_t block = 0; block < 40; ++block) {
      for (std::size_t n = 0; n < 480; ++n) {
        in[2 * n] = noise(block * 480 + n, 0);
        in[2 * n + 1] = noise(block * 480 + n, 1);
      }
      ring.write(in.data(), in.size());
      const double s = steered ? step * (1.0 + 0.002 * std::sin(static_cast<double>(block))) : step;
      const std::size_t made = r.process(ring, s, out.data(), out.size());
      all.insert(all.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(2 * made));
    }
    return all;
  };
  for (const VectorPath path : {VectorPath::Sse2, VectorPath::Avx2}) {
    if (!vector_path_available(path)) {
      std::printf("vector path %s: not on this processor\n", vector_path_name(path));
      continue;
    }
    ASSERT_EQ(Resampler(0.9, path).vector_path(), path);
    for (const double step : steps) {
      for (const bool steered : {false, true}) {
        SCOPED_TRACE(testing::Message()
                     << vector_path_name(path) << ", step " << step << (steered ? ", steered" : ""));
        const std::vector<float> plain = resample(VectorPath::Plain, step, steered);
        const std::vector<float> vector = resample(path, step, steered);
        ASSERT_GT(plain.size(), 10000u);
        ASSERT_EQ(vector.size(), plain.size());
        for (std::size_t i = 0; i < plain.size(); ++i)
          ASSERT_EQ(std::bit_cast<std::uint32_t>(vector[i]), std::bit_cast<std::uint32_t>(plain[i]))
              << "sample " << i << ": " << vector[i] << " against " << plain[i];
      }
    }
  }
}

// The step is taken to 32 fractional bits, rounded down: after n outputs the read position has come
// no further than the exact sum of n steps, and at most n units of 2^-32 short of it.
TEST(Resampler, ThePositionNeverPassesTheSumOfTheSteps) {
  for (const double step : {48000.0 / 44100, 44100.0 / 48000, 1.003, 0.997, 1.0 / 3, 1.0}) {
    SCOPED_TRACE(testing::Message() << "step " << step);
    RingBuffer ring(2048, 1);
    const std::vector<float> in(2000, 0.25f);
    ring.write(in.data(), in.size());
    Resampler r(0.9);
    std::vector<float> out(512);
    ASSERT_EQ(r.process(ring, step, out.data(), out.size()), 512u);
    const long double travelled = static_cast<long double>(r.position()) + (2000 - ring.count()) - 7;
    const long double exact = 512.0L * static_cast<long double>(step);
    EXPECT_LE(travelled, exact);
    EXPECT_GE(travelled, exact - 512.0L / 4294967296.0L);
  }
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

struct SweepCase {
  const char* what;
  double input_hz;
  double output_hz;
  double tone_hz;
  double cutoff;
  double min_db;  // signal-to-error each channel must exceed
};

// A stereo tone (the right channel inverted and at half level) through one resampler in host-sized
// blocks, the ring wrapping as it does in use; each channel's signal-to-error against a fitted sine.
// The steps of 1 ± 0.3 % are the player's steering at 48 kHz.
TEST(Resampler, SignalToErrorAcrossRatesAndTones) {
  const SweepCase cases[] = {
      {"48 -> 48 kHz, 1 kHz", 48000, 48000, 1000, 0.9, 140},
      {"48 -> 48 kHz +0.3 %, 1 kHz", 48000, 48000 / 1.003, 1000, 0.9, 88},
      {"48 -> 48 kHz -0.3 %, 1 kHz", 48000, 48000 / 0.997, 1000, 0.9, 88},
      {"48 -> 48 kHz +0.3 %, 10 kHz", 48000, 48000 / 1.003, 10000, 0.9, 87},
      {"48 -> 44.1 kHz, 1 kHz", 48000, 44100, 1000, playback_cutoff(44100), 88},
      {"48 -> 44.1 kHz, 8 kHz", 48000, 44100, 8000, playback_cutoff(44100), 87},
      {"44.1 -> 48 kHz, 1 kHz", 44100, 48000, 1000, capture_cutoff(44100), 88},
      {"44.1 -> 48 kHz, 15 kHz", 44100, 48000, 15000, capture_cutoff(44100), 80},
      {"96 -> 48 kHz, 1 kHz", 96000, 48000, 1000, capture_cutoff(96000), 140},
      {"48 -> 96 kHz, 1 kHz", 48000, 96000, 1000, playback_cutoff(96000), 90},
  };
  constexpr std::size_t kBlock = 480;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RingBuffer ring(1500, 2);  // not a multiple of the block, so every output position meets a wrap
    Resampler r(c.cutoff);
    const double step = c.input_hz / c.output_hz;
    std::vector<float> in(2 * kBlock), out(2 * 2048), left, right;
    for (std::size_t block = 0; block * kBlock < static_cast<std::size_t>(c.input_hz); ++block) {
      for (std::size_t n = 0; n < kBlock; ++n) {
        const auto x =
            static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * c.tone_hz *
                                              static_cast<double>(block * kBlock + n) / c.input_hz));
        in[2 * n] = x;
        in[2 * n + 1] = -0.5f * x;
      }
      ring.write(in.data(), in.size());
      const std::size_t made = r.process(ring, step, out.data(), out.size());
      for (std::size_t n = 0; n < made; ++n) {
        left.push_back(out[2 * n]);
        right.push_back(out[2 * n + 1]);
      }
    }
    ASSERT_GT(left.size(), static_cast<std::size_t>(c.output_hz * 0.9));
    const std::vector<float> steady_left(left.begin() + 100, left.end());
    const std::vector<float> steady_right(right.begin() + 100, right.end());
    const double cycles = c.tone_hz / c.output_hz;
    const double left_db = fit_sine(steady_left, cycles).second;
    const double right_db = fit_sine(steady_right, cycles).second;
    std::printf("signal-to-error %-30s left %6.1f dB, right %6.1f dB\n", c.what, left_db, right_db);
    EXPECT_GT(left_db, c.min_db);
    EXPECT_GT(right_db, c.min_db);
  }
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
