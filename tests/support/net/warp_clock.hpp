#pragma once
// An engine clock that runs with real time but can be pushed forward, so that tests of the 2.5 s,
// 3 s, 5 s and 16 s rules need not wait for them. Pass `warp_clock` as EngineSettings::clock.

#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/clock.hpp"

namespace varnik::test {

inline std::atomic<std::int64_t>& warp_offset_us() {
  static std::atomic<std::int64_t> offset{0};
  return offset;
}

inline std::int64_t warp_clock() noexcept {
  return platform::monotonic_micros() + warp_offset_us().load();
}

inline void warp_forward(std::chrono::microseconds by) {
  warp_offset_us() += by.count();
}

}  // namespace varnik::test
