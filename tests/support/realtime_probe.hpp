#pragma once
// Counts the heap allocations and frees, memory unmappings and mutex locks made by one thread while
// it runs code that must be
// real-time safe. Works in plain and in sanitizer builds (there through the sanitizer's allocator
// hooks). Link the `varnik_realtime_probe` library into the test or benchmark program.

#include <cstddef>
#include <utility>

namespace varnik::test {

struct RealtimeCounts {
  std::size_t allocations = 0;
  std::size_t bytes = 0;   // asked for by those allocations
  std::size_t frees = 0;   // of non-null pointers
  std::size_t unmaps = 0;  // munmap calls
  std::size_t locks = 0;
};

// Starts counting on the calling thread (and resets its counts). Other threads are not counted.
void start_realtime_probe() noexcept;
// Stops counting on the calling thread and returns what it saw.
RealtimeCounts stop_realtime_probe() noexcept;

// Runs `f` on the calling thread and returns what it allocated and locked.
template <typename F>
RealtimeCounts count_realtime_violations(F&& f) {
  start_realtime_probe();
  std::forward<F>(f)();
  return stop_realtime_probe();
}

}  // namespace varnik::test
