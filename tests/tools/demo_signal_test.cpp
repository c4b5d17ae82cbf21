/*
 * Checks the demo's signal tools on sounds whose right answer is known beforehand. make_tune gives
 * repeatable audio from a seed, delayed shifts it by a known number of samples and damages it, and
 * a second tune is mixed in as the receiver's own sound. track_lag must then recover the shift
 * window by window, and to_frames turns its milliseconds back into samples. The lag tests lean on
 * what the tune tests establish: no silent stretch and no likeness between seeds. The FFT is held
 * against a directly summed transform, peer_part against values that floats hold exactly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <span>
#include <stdexcept>
#include <vector>

#include "varnik_demo/fft.hpp"
#include "varnik_demo/lag_estimate.hpp"
#include "varnik_demo/tune.hpp"

namespace varnik::demo {
namespace {

// Sums in double so that small squares are not lost over a long span. An empty span gives 0
// instead of 0/0.
double rms(std::span<const float> x) {
  double sum = 0.0;
  for (float v : x)
    sum += static_cast<double>(v) * static_cast<double>(v);
  return x.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(x.size()));
}

// Likeness at lag zero over the shorter input: 1 for the same shape at any positive gain, near 0
// for unrelated sounds. Both inputs need some energy, since an all-zero one makes this 0/0.
double normalized_correlation(std::span<const float> a, std::span<const float> b) {
  double ab = 0.0, aa = 0.0, bb = 0.0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    ab += static_cast<double>(a[i]) * b[i];
    aa += static_cast<double>(a[i]) * a[i];
    bb += static_cast<double>(b[i]) * b[i];
  }
  return ab / std::sqrt(aa * bb);
}

// ---- tune ----

TEST(MakeTune, DeterministicAndLengthIndependent) {
  const auto a = make_tune(48000, 3.0, 1);
  // 3 s at 48000 Hz is 144000 frames, with two interleaved floats to a frame.
  ASSERT_EQ(a.size(), 2u * 144000u);
  EXPECT_EQ(make_tune(48000, 3.0, 1), a);
  const auto longer = make_tune(48000, 5.0, 1);
  // Stops the test here if the longer tune is not longer, because std::equal below would otherwise
  // read past its end. The shorter tune must be an exact prefix, so nothing in it, such as a fade
  // or a level, may depend on the length asked for.
  ASSERT_GT(longer.size(), a.size());
  EXPECT_TRUE(std::equal(a.begin(), a.end(), longer.begin()));

  // A rate or duration with nothing to play gives an empty tune. NaN needs its own case because it
  // fails a plain "seconds <= 0" test.
  EXPECT_TRUE(make_tune(0, 3.0, 1).empty());
  EXPECT_TRUE(make_tune(48000, 0.0, 1).empty());
  EXPECT_TRUE(make_tune(48000, -1.0, 1).empty());
  EXPECT_TRUE(make_tune(48000, std::nan(""), 1).empty());
}

TEST(MakeTune, BoundedAndNeverSilent) {
  for (std::uint32_t rate : {44100u, 48000u}) {
    for (std::uint32_t seed : {1u, 2u, 3u, 1234567u}) {
      const auto tune = make_tune(rate, 30.0, seed);
      float peak = 0.0f;
      for (float x : tune)
        peak = std::max(peak, std::fabs(x));
      // With peaks of at most 0.5, two tunes added at full level stay within -1 to 1.
      EXPECT_LE(peak, 0.5f) << rate << " Hz, seed " << seed;
      EXPECT_GT(peak, 0.1f) << rate << " Hz, seed " << seed;

      // Every 100 ms stretch (in 50 ms steps) stays above -40 dBFS RMS.
      const auto m = mono(tune);
      // At 48000 Hz this is 4800 samples moved on by 2400. The overlap means that a silent gap of
      // 150 ms or more fully covers at least one stretch, wherever it starts.
      const std::size_t stretch = rate / 10, hop = rate / 20;
      double quietest = 1.0;
      for (std::size_t start = 0; start + stretch <= m.size(); start += hop)
        quietest = std::min(quietest, rms(std::span(m).subspan(start, stretch)));
      EXPECT_GT(quietest, 0.01) << rate << " Hz, seed " << seed;
    }
  }
}

TEST(MakeTune, SeedsGiveUnrelatedTunes) {
  const auto one = mono(make_tune(48000, 20.0, 1));
  const auto two = mono(make_tune(48000, 20.0, 2));
  ASSERT_EQ(one.size(), two.size());
  // This compares the tunes at lag zero alone; track_lag below searches the other lags.
  EXPECT_LT(std::fabs(normalized_correlation(one, two)), 0.05);
  // Nor does either turn up in the other at any lag (the lag tests check the positive case).
  const auto track = track_lag(one, two, 48000);
  // 20 s less the 2 s skipped at the start leaves 18 windows of 1 s.
  EXPECT_EQ(track.windows.size(), 18u);
  EXPECT_EQ(track.confident, 0u);
}

// ---- FFT ----

TEST(Fft, MatchesDirectTransformAndInverts) {
  std::mt19937 engine(5);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  for (std::size_t n : {1u, 2u, 8u, 64u, 1024u}) {
    std::vector<std::complex<double>> x(n);
    for (auto& v : x)
      v = {uniform(engine), uniform(engine)};
    auto data = x;
    const Fft fft(n);
    fft.forward(data);
    // Checks 16 bins of the larger sizes: for 1024 the step is 64. For 1, 2 and 8 the division
    // gives 0, and the floor of 1 keeps the loop moving.
    for (std::size_t k = 0; k < n; k += std::max<std::size_t>(1, n / 16)) {
      std::complex<double> direct = 0.0;
      // The sum defines the expected sign and scale: negative exponent, no factor. Reducing k * t
      // modulo n leaves the value unchanged, since the factor repeats after n steps, and keeps the
      // angle within one turn: k 960 and t 1023 give 982080, which becomes 64.
      for (std::size_t t = 0; t < n; ++t)
        direct += x[t] * std::polar(1.0, -2.0 * std::numbers::pi * static_cast<double>(k * t % n) /
                                             static_cast<double>(n));
      EXPECT_NEAR(std::abs(data[k] - direct), 0.0, 1e-9) << "n " << n << " k " << k;
    }
    // The round trip must return x itself, so the inverse includes the division by n.
    fft.inverse(data);
    for (std::size_t t = 0; t < n; ++t)
      EXPECT_NEAR(std::abs(data[t] - x[t]), 0.0, 1e-12) << "n " << n;
  }
  // 0 and 48 are not powers of two, as the sizes tried above are. A buffer must also have exactly
  // the length its Fft was made for.
  EXPECT_THROW(Fft(0), std::invalid_argument);
  EXPECT_THROW(Fft(48), std::invalid_argument);
  std::vector<std::complex<double>> wrong(4);
  EXPECT_THROW(Fft(8).forward(wrong), std::invalid_argument);
}

// ---- lag ----

enum class Damage { none, noise, lowpass, concealment };

// What the network did to the peer's audio before it reached the output.
std::vector<float> delayed(std::span<const float> x, std::size_t delay, Damage damage) {
  // The result keeps the input's length: the first `delay` samples stay zero and as many fall off
  // the end. A delay as long as the input leaves silence.
  std::vector<float> y(x.size(), 0.0f);
  for (std::size_t t = delay; t < x.size(); ++t)
    y[t] = x[t - delay];
  if (damage == Damage::lowpass) {  // one pole at about 5 kHz
    // A step from 0 to 1 comes out as 0.5, 0.75, 0.875. At low frequencies this filter itself
    // delays by (1 - 0.5) / 0.5 = 1 sample, which is why the lag tests allow one frame for damaged
    // audio.
    float state = 0.0f;
    for (float& v : y)
      v = state += 0.5f * (v - state);
  }
  if (damage == Damage::concealment) {  // every 20th 5 ms frame lost and left silent
    // Silences samples 0 to 239, then 4800 to 5039, and so on; the minimum cuts a last block that
    // runs past the end. The 240 is fixed, so a block is 5 ms at 48000 Hz and slightly longer at
    // 44100 Hz.
    for (std::size_t block = 0; block * 240 < y.size(); block += 20)
      std::fill_n(y.begin() + static_cast<std::ptrdiff_t>(block * 240),
                  std::min<std::size_t>(240, y.size() - block * 240), 0.0f);
  }
  if (damage == Damage::noise) {
    std::minstd_rand engine(9);
    std::uniform_real_distribution<float> uniform(-0.005f, 0.005f);
    for (float& v : y)
      v += uniform(engine);
  }
  return y;
}

// Rounds to the nearest frame because a whole number of frames is rarely exact in milliseconds:
// 617 frames at 48000 Hz are 12.8541... ms, and truncation could give 616.
std::int64_t to_frames(double ms, std::uint32_t rate) {
  return std::llround(ms * rate / 1000.0);
}

TEST(TrackLag, FindsTheDelay) {
  struct Case {
    std::uint32_t rate;
    std::size_t delay;
    float own_level;  // the receiver's own tune left in the mix
    Damage damage;
  } cases[] = {
      {48000, 0, 0.0f, Damage::none},           {48000, 617, 1.0f, Damage::none},
      {48000, 2400, 1.0f, Damage::noise},       {48000, 13000, 1.0f, Damage::lowpass},
      {48000, 2400, 0.0f, Damage::concealment}, {48000, 617, 1.0f, Damage::concealment},
      {44100, 0, 1.0f, Damage::noise},          {44100, 617, 0.0f, Damage::none},
      {44100, 2400, 1.0f, Damage::lowpass},     {44100, 13000, 1.0f, Damage::concealment},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, delay " << c.delay << ", own level " << c.own_level
                                    << ", damage " << static_cast<int>(c.damage));
    const auto reference = mono(make_tune(c.rate, 8.0, 1));
    // Seed 2 is unrelated to the reference, so at own level 1 it is interference as loud as the
    // tune being looked for.
    const auto own = mono(make_tune(c.rate, 8.0, 2));
    auto received = delayed(reference, c.delay, c.damage);
    for (std::size_t t = 0; t < received.size(); ++t)
      received[t] += c.own_level * own[t];

    const auto track = track_lag(reference, received, c.rate);
    ASSERT_EQ(track.windows.size(), 6u);
    EXPECT_EQ(track.confident, 6u);
    // An assertion that ends the test, since the values are dereferenced below.
    ASSERT_TRUE(track.median_ms && track.min_ms && track.max_ms && track.p95_ms);
    const std::int64_t tolerance = c.damage == Damage::none ? 0 : 1;
    const auto expected = static_cast<std::int64_t>(c.delay);
    // Median, minimum and maximum all within tolerance means that no window strayed, which the
    // median alone would hide.
    EXPECT_LE(std::abs(to_frames(*track.median_ms, c.rate) - expected), tolerance);
    EXPECT_LE(std::abs(to_frames(*track.min_ms, c.rate) - expected), tolerance);
    EXPECT_LE(std::abs(to_frames(*track.max_ms, c.rate) - expected), tolerance);
    for (const auto& w : track.windows)
      EXPECT_GE(w.confidence, 2 * kConfidenceThreshold) << w.start_seconds;
  }
}

TEST(TrackLag, FollowsAStepInTheDelay) {
  const std::uint32_t rate = 48000;
  const auto reference = mono(make_tune(rate, 12.0, 1));
  const auto own = mono(make_tune(rate, 12.0, 2));
  const auto early = delayed(reference, 1000, Damage::none);
  const auto late = delayed(reference, 1240, Damage::none);
  std::vector<float> received(reference.size());
  // The delay changes at frame 288000, exactly where the window at 6 s begins, so no window mixes
  // the two. Windows 2 to 5 hear 1000 frames, windows 6 to 11 hear 1240.
  for (std::size_t t = 0; t < received.size(); ++t)
    received[t] = own[t] + (t < 6 * rate ? early[t] : late[t]);

  const auto track = track_lag(reference, received, rate);
  ASSERT_EQ(track.windows.size(), 10u);
  EXPECT_EQ(track.confident, 10u);
  for (const auto& w : track.windows)
    EXPECT_EQ(w.lag_frames, w.start_seconds < 6.0 ? 1000 : 1240) << w.start_seconds;
  EXPECT_EQ(to_frames(*track.min_ms, rate), 1000);
  EXPECT_EQ(to_frames(*track.max_ms, rate), 1240);
  // Six of the ten windows hold 1240, so a high percentile has to land there.
  EXPECT_EQ(to_frames(*track.p95_ms, rate), 1240);
}

TEST(TrackLag, NothingReceivedIsNotConfident) {
  const std::uint32_t rate = 48000;
  const auto reference = mono(make_tune(rate, 8.0, 1));
  std::minstd_rand engine(3);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  struct Case {
    const char* name;
    float noise_level;
  } cases[] = {{"silence", 0.0f}, {"noise at -140 dBFS", 1e-7f}, {"noise at -40 dBFS", 0.01f}};
  for (const auto& c : cases) {
    std::vector<float> received(reference.size());
    for (float& v : received)
      v = c.noise_level * uniform(engine);
    const auto track = track_lag(reference, received, rate);
    EXPECT_EQ(track.windows.size(), 6u) << c.name;
    EXPECT_EQ(track.confident, 0u) << c.name;
    // The figures are absent, not zero, because 0 ms is a real result, as the undelayed cases
    // above show.
    EXPECT_FALSE(track.median_ms || track.min_ms || track.max_ms || track.p95_ms) << c.name;
  }
}

TEST(TrackLag, ShortAndMismatchedInputs) {
  const std::uint32_t rate = 48000;
  const auto reference = mono(make_tune(rate, 8.0, 1));
  const auto received = delayed(reference, 2400, Damage::none);
  const std::span<const float> ref(reference), rec(received);
  // Only whole windows count. A 4.5 s reference less 2 s of skip has room for two windows, and 2.5
  // s received has room for none. A negative skip gives the same eight windows as no skip, while
  // an infinite lag gives none.
  struct Case {
    const char* name;
    std::span<const float> reference, received;
    std::uint32_t rate;
    double skip, window, max_lag;
    std::size_t windows;
  } cases[] = {
      {"empty", {}, {}, rate, 2.0, 1.0, 0.3, 0},
      {"received shorter than skip + window", ref, rec.first(rate * 5 / 2), rate, 2.0, 1.0, 0.3, 0},
      {"reference shorter", ref.first(rate * 9 / 2), rec, rate, 2.0, 1.0, 0.3, 2},
      {"no skip", ref, rec, rate, 0.0, 1.0, 0.3, 8},
      {"negative skip and lag", ref, rec, rate, -1.0, 1.0, -0.3, 8},
      {"zero rate", ref, rec, 0, 2.0, 1.0, 0.3, 0},
      {"zero window", ref, rec, rate, 2.0, 0.0, 0.3, 0},
      {"window longer than the input", ref, rec, rate, 2.0, 100.0, 0.3, 0},
      {"infinite lag", ref, rec, rate, 2.0, 1.0, std::numeric_limits<double>::infinity(), 0},
  };
  for (const auto& c : cases) {
    const auto track = track_lag(c.reference, c.received, c.rate, c.skip, c.window, c.max_lag);
    EXPECT_EQ(track.windows.size(), c.windows) << c.name;
  }
  // From the very start the window at 0 still finds the delay, with the reference before 0 silent.
  const auto track = track_lag(ref, rec, rate, 0.0);
  ASSERT_TRUE(track.median_ms);
  // The window at 0 starts with 2400 silent frames, so 45600 of its 48000 carry the tune, and it
  // must still count as confident.
  EXPECT_EQ(track.confident, 8u);
  EXPECT_EQ(to_frames(*track.median_ms, rate), 2400);
}

TEST(PeerPart, SubtractsTheOwnInputExactly) {
  // Multiples of 2^-12 below 1: every sum and difference here is exact in float.
  std::minstd_rand engine(11);
  const auto sample = [&engine] {
    // The cast to int comes before the subtraction because the engine's result is unsigned and
    // would wrap below 2048. Values run from -2048/4096 = -0.5 to 2047/4096.
    return static_cast<float>(static_cast<int>(engine() % 4096) - 2048) / 4096.0f;
  };
  std::vector<float> own(2 * 1000), peer(2 * 1000), output(2 * 1000);
  for (std::size_t i = 0; i < own.size(); ++i) {
    own[i] = sample();
    peer[i] = sample();
    output[i] = own[i] + peer[i];
  }
  const auto expected = mono(peer);
  ASSERT_EQ(expected.size(), 1000u);
  // Pins mono as the mean of the two channels, so the comparison below does not rest on mono
  // alone.
  EXPECT_EQ(expected[0], (peer[0] + peer[1]) / 2.0f);
  EXPECT_EQ(peer_part(output, own), expected);

  // Over the shorter of the two, whole frames only.
  const auto shorter = peer_part(std::span(output).first(801), own);
  // 801 floats are 400 frames and one lone sample, which is dropped.
  ASSERT_EQ(shorter.size(), 400u);
  EXPECT_TRUE(std::equal(shorter.begin(), shorter.end(), expected.begin()));
  // Here the own input is the shorter: 600 floats limit the result to 300 frames.
  EXPECT_EQ(peer_part(output, std::span(own).first(600)).size(), 300u);
  EXPECT_TRUE(peer_part({}, own).empty());
}

}  // namespace
}  // namespace varnik::demo
