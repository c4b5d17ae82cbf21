#include "support/realtime_probe.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

namespace varnik::test {
namespace {

void* volatile g_escape = nullptr;  // keeps the compiler from eliding the allocations below

// The probe itself must see what it is meant to catch, or the tests that rely on it prove nothing.
TEST(RealtimeProbe, SeesAllocationsAndLocksOnItsOwnThreadOnly) {
  std::mutex mutex;
  std::atomic<int> stage{0};
  std::thread other([&] {
    while (stage.load() == 0)
      std::this_thread::yield();
    g_escape = std::malloc(8);  // not the probed thread: not counted
    std::free(g_escape);
    stage = 2;
  });
  const auto counts = count_realtime_violations([&] {
    auto p = std::make_unique<int>(1);
    g_escape = p.get();
    void* q = std::malloc(16);
    g_escape = q;
    std::free(q);
    std::lock_guard lock(mutex);
    stage = 1;
    while (stage.load() != 2)
      std::this_thread::yield();
  });
  other.join();
  EXPECT_EQ(counts.allocations, 2u);
  EXPECT_EQ(counts.locks, 1u);
  const auto none = count_realtime_violations([] {});
  EXPECT_EQ(none.allocations, 0u);
  EXPECT_EQ(none.locks, 0u);
}

}  // namespace
}  // namespace varnik::test
