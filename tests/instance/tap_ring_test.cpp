/*
 * Checks the sample ring between one writing and one reading thread: a write that does not fit
 * leaves the ring unchanged, and reads return samples in the order written, also across the end of
 * the buffer.
 */
#include "instance/tap_ring.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <thread>
#include <vector>

namespace varnik::instance {
namespace {

TEST(TapRing, WritesWholeOrNotAtAllAndKeepsOrderAcrossTheWrap) {
  TapRing ring(10);
  std::vector<float> block(4);
  float next_in = 0, next_out = 0;
  // next_in moves on only after a successful write, so a refused block is built again with the
  // same numbers and the sequence read back has no gap.
  const auto write = [&] {
    std::iota(block.begin(), block.end(), next_in);
    const bool ok = ring.try_write(block.data(), block.size());
    if (ok) next_in += 4;
    return ok;
  };
  EXPECT_TRUE(write());
  EXPECT_TRUE(write());
  EXPECT_FALSE(write());  // 8 held, 4 more do not fit: nothing is written
  EXPECT_EQ(ring.available(), 8u);
  std::vector<float> out(6);
  ASSERT_EQ(ring.read(out.data(), 6), 6u);
  for (float v : out)
    EXPECT_EQ(v, next_out++);
  // 2 samples are left, so two blocks of 4 fill the ring to exactly 10.
  EXPECT_TRUE(write());  // wraps
  EXPECT_TRUE(write());
  EXPECT_EQ(ring.available(), 10u);  // full, told apart from empty
  EXPECT_FALSE(ring.try_write(block.data(), 1));
  ASSERT_EQ(ring.read(out.data(), 6), 6u);
  for (float v : out)
    EXPECT_EQ(v, next_out++);
  ASSERT_EQ(ring.read(out.data(), 6), 4u);
  for (std::size_t i = 0; i < 4; ++i)
    EXPECT_EQ(out[i], next_out++);
  EXPECT_EQ(ring.available(), 0u);
}

TEST(TapRing, AProducerAndAConsumerThreadLoseNothingButWholeBlocks) {
  TapRing ring(1000);
  constexpr int kBlocks = 20000;
  std::thread producer([&] {
    std::vector<float> block(64);
    for (int b = 0; b < kBlocks;) {
      for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<float>(b);
      if (ring.try_write(block.data(), block.size())) ++b;
    }
  });
  std::vector<float> out(100);
  std::size_t seen = 0;
  float last = 0;
  while (seen < static_cast<std::size_t>(kBlocks) * 64) {
    const std::size_t n = ring.read(out.data(), out.size());
    for (std::size_t i = 0; i < n; ++i, ++seen) {
      // Block b holds 64 copies of b, so sample 130 must be 130 / 64 = 2.
      ASSERT_EQ(out[i], static_cast<float>(seen / 64)) << "sample " << seen;
      last = out[i];
    }
  }
  producer.join();
  EXPECT_EQ(last, kBlocks - 1);
}

}  // namespace
}  // namespace varnik::instance
