#include "ws_streamer/refusal_log.hpp"

#include <gtest/gtest.h>

namespace varnik::ws_streamer {
namespace {

TEST(RefusalLog, OneLineASecondAndTheRestCountedInTheNext) {
  struct Step {
    int ms;
    std::optional<std::string> written;
  } steps[] = {
      {0, "r"},
      {500, std::nullopt},
      {999, std::nullopt},
      {1000, "r (oncesinde 2 ret daha, yazilmadi)"},
      {1200, std::nullopt},
      {5000, "r (oncesinde 1 ret daha, yazilmadi)"},
      {6000, "r"},
  };
  RefusalLog log;
  const RefusalLog::Clock::time_point t0{};
  for (const auto& step : steps) {
    EXPECT_EQ(log.admit("r", t0 + std::chrono::milliseconds(step.ms)), step.written) << step.ms << " ms";
  }
}

}  // namespace
}  // namespace varnik::ws_streamer
