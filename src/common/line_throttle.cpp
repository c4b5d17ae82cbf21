/*
 * Measures the interval from the last line admitted, not the last one dropped, so a steady flood
 * still gets a line through each time the interval has passed.
 */
#include "common/line_throttle.hpp"

namespace varnik::common {

std::optional<std::string> LineThrottle::admit(const std::string& line, Clock::time_point now) {
  std::uint64_t left_out = 0;
  {
    std::lock_guard guard(mutex_);
    if (last_written_ && now - *last_written_ < kMinInterval) {
      ++left_out_;
      return std::nullopt;
    }
    last_written_ = now;
    left_out = left_out_;
    left_out_ = 0;
  }
  if (left_out == 0) return line;
  return line + " (oncesinde " + std::to_string(left_out) + " benzeri yazilmadi)";
}

}  // namespace varnik::common
