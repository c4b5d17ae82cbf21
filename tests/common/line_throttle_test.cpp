/*
 * Feeds one repeated line to a throttle at chosen times and checks which calls return text to
 * write and what skipped count that text carries.
 */
#include "common/line_throttle.hpp"

#include <gtest/gtest.h>

namespace varnik::common {
namespace {

TEST(LineThrottle, OneLineASecondAndTheRestCountedInTheNext) {
  struct Step {
    int ms;
    std::optional<std::string> written;
  } steps[] = {
      {0, "r"},
      {500, std::nullopt},
      {999, std::nullopt},
      {1000, "r (oncesinde 2 benzeri yazilmadi)"},
      {1200, std::nullopt},
      {5000, "r (oncesinde 1 benzeri yazilmadi)"},
      {6000, "r"},
  };
  LineThrottle log;
  // Times are passed in, so nothing sleeps; 6000 is exactly 1000 ms after 5000.
  const LineThrottle::Clock::time_point t0{};
  for (const auto& step : steps) {
    EXPECT_EQ(log.admit("r", t0 + std::chrono::milliseconds(step.ms)), step.written) << step.ms << " ms";
  }
}

}  // namespace
}  // namespace varnik::common
