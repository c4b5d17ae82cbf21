#include "akis/ag/mix_limiter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace varnik::akis::ag {
namespace {

float max_abs(const std::vector<float>& v) {
  float m = 0.0f;
  for (float x : v)
    m = std::max(m, std::abs(x));
  return m;
}

// The limiter meets a 6 dB step of the mix at once and lets go of it with its release: it never
// passes the ceiling, and a second after the step back the quiet mix passes untouched again.
TEST(MixLimiter, TakesAStepAtOnceAndRecoversWithItsRelease) {
  constexpr std::uint32_t kRate = 48000;
  MixLimiter limiter(kRate);
  std::vector<float> block(2 * 480);
  const auto tone = [&](float level, std::size_t at) {
    for (std::size_t j = 0; j < 480; ++j)
      block[2 * j] = block[2 * j + 1] =
          level *
          static_cast<float>(std::sin(2 * std::numbers::pi * 220 * static_cast<double>(at + j) / kRate));
  };
  std::size_t at = 0;
  for (std::size_t n = 0; n < 100; ++n, at += 480) {  // 1.8 for 0.5 s
    tone(1.8f, at);
    const float lowest = limiter.process(block.data(), 480, 2, true);
    ASSERT_LE(max_abs(block), kLimiterCeiling) << "block " << n;
    EXPECT_LE(lowest, kLimiterCeiling / 1.7f) << "block " << n;
  }
  const float held = limiter.gain();
  tone(0.5f, at);
  limiter.process(block.data(), 480, 2, true);
  at += 480;
  EXPECT_GT(limiter.gain(), held) << "recovering";
  EXPECT_LT(limiter.gain(), 0.9f) << "not at once: a release of about 100 ms";
  for (std::size_t n = 0; n < 100; ++n, at += 480) {
    tone(0.5f, at);
    limiter.process(block.data(), 480, 2, true);
  }
  tone(0.5f, at);
  std::vector<float> quiet = block;
  EXPECT_EQ(limiter.process(block.data(), 480, 2, true), 1.0f);
  EXPECT_EQ(block, quiet);
}

// Switched off while it holds the mix down, the limiter lets go with its release, not in a jump.
TEST(MixLimiter, SwitchedOffItLetsGoWithItsRelease) {
  MixLimiter limiter(48000);
  std::vector<float> loud(2 * 64, 4.0f);
  limiter.process(loud.data(), 64, 2, true);
  ASSERT_LT(limiter.gain(), 0.25f);
  std::vector<float> block(2 * 64, 0.1f);
  const float first = limiter.process(block.data(), 64, 2, false);
  EXPECT_LT(first, 0.25f);
  EXPECT_LT(max_abs(block), 0.1f * 0.26f);
}

}  // namespace
}  // namespace varnik::akis::ag
