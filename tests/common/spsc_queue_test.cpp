/*
 * Checks that the queue holds its stated capacity, refuses instead of blocking when full or empty,
 * and hands entries from one thread to another in order.
 */
#include "common/spsc_queue.hpp"

#include <gtest/gtest.h>

#include <array>
#include <thread>

namespace varnik::common {
namespace {

TEST(SpscQueue, RefusesWhenFullAndWhenEmpty) {
  SpscQueue<int> q(3);
  int out = 0;
  EXPECT_FALSE(q.try_pop(out));
  EXPECT_TRUE(q.try_push(1));
  EXPECT_TRUE(q.try_push(2));
  EXPECT_TRUE(q.try_push(3));
  EXPECT_FALSE(q.try_push(4));
  EXPECT_EQ(q.size_approx(), 3u);
  ASSERT_TRUE(q.try_pop(out));
  EXPECT_EQ(out, 1);
  // The pop freed one place, so 5 fits again and comes out after 2 and 3.
  EXPECT_TRUE(q.try_push(5));
  for (int expected : {2, 3, 5}) {
    ASSERT_TRUE(q.try_pop(out));
    EXPECT_EQ(out, expected);
  }
  EXPECT_FALSE(q.try_pop(out));
}

// A producer and a consumer thread pass a million entries; each arrives once, whole and in order.
TEST(SpscQueue, TwoThreadsPassEveryEntryInOrder) {
  struct Entry {
    std::uint64_t n = 0;
    // With n, eight words holding one number, so an entry read half written would show differing
    // values.
    std::array<std::uint64_t, 7> copies{};
  };
  constexpr std::uint64_t kCount = 1'000'000;
  SpscQueue<Entry> q(256);
  std::thread producer([&] {
    for (std::uint64_t i = 0; i < kCount;) {
      if (q.try_push_with([&](Entry& e) noexcept {
            e.n = i;
            e.copies.fill(i);
          })) {
        // Only an accepted push moves on; a full queue gets the same number again.
        ++i;
      } else {
        std::this_thread::yield();
      }
    }
  });
  std::uint64_t expected = 0;
  bool whole = true;
  while (expected < kCount) {
    if (!q.try_consume([&](Entry& e) noexcept {
          whole = whole && e.n == expected;
          for (auto c : e.copies)
            whole = whole && c == expected;
        })) {
      std::this_thread::yield();
      continue;
    }
    ASSERT_TRUE(whole) << "entry " << expected;
    ++expected;
  }
  producer.join();
  Entry e;
  // All kCount entries are taken, so anything left would be one too many.
  EXPECT_FALSE(q.try_pop(e));
}

}  // namespace
}  // namespace varnik::common
