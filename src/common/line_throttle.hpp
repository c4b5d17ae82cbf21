#pragma once
// Bounds a kind of log line that outside events can cause at any rate (refused connections, faults
// that repeat): at most one line a second is written, and the lines left out meanwhile are counted
// in the next line that is.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace varnik::common {

class LineThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kMinInterval = std::chrono::seconds(1);

  // The line to write for an event at `now` (with the count of those left out since the last line
  // written), or nothing when a line was written less than kMinInterval ago. Any thread; allocates.
  std::optional<std::string> admit(const std::string& line, Clock::time_point now);

 private:
  std::mutex mutex_;
  std::optional<Clock::time_point> last_written_;  // under mutex_
  std::uint64_t left_out_ = 0;                     // under mutex_
};

}  // namespace varnik::common
