#include "support/realtime_probe.hpp"

#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <sys/mman.h>
#endif

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

namespace varnik::test {
namespace {

void* volatile g_escape = nullptr;  // keeps the compiler from eliding the allocations below

// The probe itself must see what it is meant to catch, or the tests that rely on it prove nothing.
TEST(RealtimeProbe, SeesAllocationsFreesUnmapsAndLocksOnItsOwnThreadOnly) {
  std::mutex mutex;
  {
    // Locked once beforehand: MinGW's threads make a mutex's system object at its first lock.
    std::lock_guard first(mutex);
  }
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
#if !defined(_WIN32)  // Windows: memory given back to the system is not seen
    void* page = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page != MAP_FAILED) ::munmap(page, 4096);
#endif
    std::lock_guard lock(mutex);
    stage = 1;
    while (stage.load() != 2)
      std::this_thread::yield();
  });
  other.join();
  EXPECT_EQ(counts.allocations, 2u);
  EXPECT_EQ(counts.frees, 2u);  // the unique pointer's goes at the end of the probed function
#if !defined(_WIN32)
  EXPECT_EQ(counts.unmaps, 1u);
#endif
  EXPECT_EQ(counts.locks, 1u);
  const auto none = count_realtime_violations([] {});
  EXPECT_EQ(none.allocations, 0u);
  EXPECT_EQ(none.frees, 0u);
  EXPECT_EQ(none.unmaps, 0u);
  EXPECT_EQ(none.locks, 0u);
}

}  // namespace
}  // namespace varnik::test
