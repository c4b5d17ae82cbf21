/*
 * Turns std::chrono clock readings into plain integers: steady_clock for measuring intervals,
 * system_clock, which can be set back, for dates.
 */
#include "platform/clock.hpp"

#include <chrono>

namespace varnik::platform {

std::int64_t monotonic_micros() noexcept {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

std::int64_t wall_clock_millis() noexcept {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::int64_t wall_clock_micros() noexcept {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

std::int64_t wall_clock_seconds() noexcept {
  using namespace std::chrono;
  // duration_cast truncates toward zero: 1.9 s gives 1, and half a second before 1970 gives 0, not
  // -1.
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace varnik::platform
