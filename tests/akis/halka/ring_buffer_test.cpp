#include "akis/halka/ring_buffer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace varnik::akis::halka {
namespace {

// Stereo frames numbered from `first`: frame i is {i, -i}.
std::vector<float> frames(int first, int n) {
  std::vector<float> v;
  for (int i = first; i < first + n; ++i)
    v.insert(v.end(), {float(i), -float(i)});
  return v;
}

// Copies the frames oldest first through `frame(k)`, without consuming them as `read` would.
std::vector<float> contents(const RingBuffer& ring) {
  std::vector<float> v;
  for (std::size_t k = 0; k < ring.count(); ++k)
    v.insert(v.end(), ring.frame(k), ring.frame(k) + ring.channels());
  return v;
}

// The result of `write` adds up old frames pushed out and new frames skipped. With room for 4,
// writing 6 onto 3 loses all 3 held and the first 2 of the input, so it returns 5 and frames 2 to
// 5 remain.
TEST(RingBuffer, WriteTable) {
  struct Case {
    const char* name;
    int held;     // frames 100.. written first
    int written;  // frames 0.. written next
    std::size_t dropped;
    std::vector<float> after;
  } cases[] = {
      {"fits", 1, 3, 0,
       [] {
         auto v = frames(100, 1);
         auto w = frames(0, 3);
         v.insert(v.end(), w.begin(), w.end());
         return v;
       }()},
      {"3 then 3: two old frames dropped", 3, 3, 2,
       [] {
         auto v = frames(102, 1);
         auto w = frames(0, 3);
         v.insert(v.end(), w.begin(), w.end());
         return v;
       }()},
      {"6 into empty: two new frames skipped", 0, 6, 2, frames(2, 4)},
      {"6 onto 3: all old dropped, two new skipped", 3, 6, 5, frames(2, 4)},
      {"exactly full", 0, 4, 0, frames(0, 4)},
  };
  for (const auto& c : cases) {
    RingBuffer ring(4, 2);
    const auto held = frames(100, c.held);
    ring.write(held.data(), held.size());
    const auto input = frames(0, c.written);
    EXPECT_EQ(ring.write(input.data(), input.size()), c.dropped) << c.name;
    EXPECT_EQ(contents(ring), c.after) << c.name;
  }
}

TEST(RingBuffer, PartialFramesAndShortDestinations) {
  RingBuffer ring(4, 2);
  const float three[] = {1, 2, 3};
  EXPECT_EQ(ring.write(three, 3), 0u);
  EXPECT_EQ(ring.count(), 1u);  // the trailing sample is ignored
  EXPECT_EQ(contents(ring), (std::vector<float>{1, 2}));

  const auto more = frames(10, 3);
  ring.write(more.data(), more.size());
  std::vector<float> dest(5, 99.0f);
  EXPECT_EQ(ring.read(dest.data(), dest.size()), 2u);  // 5 samples hold 2 stereo frames
  // The fifth sample cannot hold a whole frame, so it must keep its 99.
  EXPECT_EQ(dest, (std::vector<float>{1, 2, 10, -10, 99}));
  EXPECT_EQ(ring.count(), 2u);
}

// Frames written in place and committed are the frames write() would have appended; the room stops
// at the end of storage and at the oldest frame held, and a commit never appends more than the room.
TEST(RingBuffer, InPlaceWritesStopAtTheWrapAndAtTheOldestFrame) {
  struct Case {
    const char* name;
    int held;      // frames 100.. written first
    int consumed;  // of them
    std::size_t room;
  } cases[] = {
      {"one free frame, at the end of storage", 3, 0, 1},
      {"three free frames, one before the wrap", 3, 2, 1},
      {"past the wrap: up to the oldest frame", 4, 3, 3},
      {"full", 4, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RingBuffer ring(4, 2);
    const auto held = frames(100, c.held);
    ring.write(held.data(), held.size());
    ring.consume(static_cast<std::size_t>(c.consumed));
    ASSERT_EQ(ring.contiguous_room(), c.room);
    const auto next = frames(0, static_cast<int>(c.room));
    std::copy(next.begin(), next.end(), ring.tail());
    ring.commit(c.room + 1);  // one more than there is room for
    auto expected = frames(100 + c.consumed, c.held - c.consumed);
    expected.insert(expected.end(), next.begin(), next.end());
    EXPECT_EQ(contents(ring), expected);
  }
}

TEST(RingBuffer, KeepsOrderAcrossManyWrapArounds) {
  // Rounds write 1, 2 or 3 frames and `out` has room for 3, so a round can empty the ring and
  // nothing is dropped. As 7 is not a multiple of the 6 frames written in three rounds, the wrap
  // falls at changing places within a block.
  RingBuffer ring(7, 2);
  std::vector<float> out(6);
  int next_in = 0, next_out = 0;
  for (int round = 0; round < 50; ++round) {
    const int n = 1 + round % 3;
    const auto in = frames(next_in, n);
    ASSERT_EQ(ring.write(in.data(), in.size()), 0u);
    next_in += n;
    const std::size_t got = ring.read(out.data(), out.size());
    for (std::size_t i = 0; i < got; ++i, ++next_out)
      ASSERT_EQ(out[2 * i], float(next_out));
    // The position must wrap to 0 at the capacity instead of growing with the 99 frames that pass
    // through.
    ASSERT_LT(ring.read_position(), ring.capacity());
  }
}

}  // namespace
}  // namespace varnik::akis::halka
