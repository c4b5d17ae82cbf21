/*
 * Runs peak_of over one table of blocks with known peaks, once for each vector path the machine
 * offers, and compares the results bit for bit. The table joins short hand-written edge cases with
 * generated 1023-sample blocks, and the trace names the path and the case that disagree.
 */
#include "akis/ag/peak.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace varnik::akis::ag {
namespace {

using yeniden::VectorPath;

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// The smallest positive float: a path that flushed subnormals to zero would return 0 here and
// fail.
constexpr float kTiny = std::numeric_limits<float>::denorm_min();

// A block of `n` quiet samples with `loud` at `at` (and a NaN elsewhere when asked): every path
// gives exactly the expected peak, wherever the loud sample lies against the vector width.
TEST(Peak, EveryPathGivesTheLargestMagnitudeANanCountingAsSilence) {
  struct Case {
    std::string name;
    std::vector<float> samples;
    float peak;
  } cases[] = {
      {"none", {}, 0.0f},
      {"a negative sample", {0.25f, -0.5f, 0.125f}, 0.5f},
      {"negative zero", {-0.0f}, 0.0f},
      {"NaN only", {kNan, -kNan}, 0.0f},
      {"NaN among samples", {0.25f, kNan, -0.375f}, 0.375f},
      {"infinity", {0.5f, -kInf, kNan}, kInf},
      {"the smallest subnormal", {kTiny, -0.0f}, kTiny},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  // 7 and 8 lie on either side of the first boundary of eight floats. 1023 is 127 * 8 + 7, so 1022
  // falls in the remainder that no full group of four or eight covers.
  for (const std::size_t at : {0u, 7u, 8u, 500u, 1022u}) {
    std::vector<float> block(1023);
    for (std::size_t i = 0; i < block.size(); ++i)
      block[i] = 0.001f * std::sin(static_cast<float>(i));
    block[at] = -0.75f;
    // The index wraps round the block: 1022 + 300 gives 299. It never meets `at`, so the loud
    // sample survives.
    block[(at + 300) % block.size()] = kNan;
    all.push_back({"a loud sample at " + std::to_string(at) + " of 1023", block, 0.75f});
  }
  for (const VectorPath path : {VectorPath::Plain, VectorPath::Sse2, VectorPath::Avx2}) {
    if (!yeniden::vector_path_available(path)) continue;
    for (const auto& c : all) {
      SCOPED_TRACE(testing::Message() << yeniden::vector_path_name(path) << ": " << c.name);
      // Comparing bits tells -0.0 from 0.0, which == would take as equal, so the negative zero
      // case demands a positive zero.
      EXPECT_EQ(std::bit_cast<std::uint32_t>(peak_of(c.samples.data(), c.samples.size(), path)),
                std::bit_cast<std::uint32_t>(c.peak));
    }
  }
}

}  // namespace
}  // namespace varnik::akis::ag
