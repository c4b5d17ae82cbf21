/*
 * Runs a table of hand-picked times through relay_health_at and compares each whole result, so the
 * state and both ages are pinned on either side of each time limit without waiting on a real
 * clock.
 */
#include "akis/ag/relay_health.hpp"

#include <gtest/gtest.h>

namespace varnik::akis::ag {
namespace {

// Inputs are in microseconds, while the ages in the expected results are in milliseconds.
constexpr std::int64_t kSecond = 1'000'000;

struct HealthCase {
  const char* name;
  std::int64_t now;
  std::int64_t set_at;
  // Empty means no registration was ever confirmed, and the first age is then expected empty too.
  std::optional<std::int64_t> last_registered;
  RelayHealth expected;
};

TEST(RelayHealth, StatesAtTheEdgesOfTheirWindows) {
  using enum RelayRegistration;
  // Limits belong to the later state: 9,999,999 us after the setting truncates to 9999 ms and is
  // still Registering, while 10 s gives NoAnswer. Once confirmed, the 16 s count from the
  // confirmation (23 - 7), not from the setting.
  const HealthCase cases[] = {
      {"just set", 5 * kSecond, 5 * kSecond, std::nullopt, {Registering, std::nullopt, 0}},
      {"unconfirmed, just under 10 s",
       15 * kSecond - 1,
       5 * kSecond,
       std::nullopt,
       {Registering, std::nullopt, 9999}},
      {"unconfirmed for 10 s", 15 * kSecond, 5 * kSecond, std::nullopt, {NoAnswer, std::nullopt, 10'000}},
      {"unconfirmed for a minute", 65 * kSecond, 5 * kSecond, std::nullopt, {NoAnswer, std::nullopt, 60'000}},
      {"confirmed at once", 5 * kSecond + 3000, 5 * kSecond, 5 * kSecond + 2000, {Registered, 1, 3}},
      {"confirmed just under 16 s ago",
       23 * kSecond - 1,
       5 * kSecond,
       7 * kSecond,
       {Registered, 15'999, 17'999}},
      {"confirmed 16 s ago", 23 * kSecond, 5 * kSecond, 7 * kSecond, {NoAnswer, 16'000, 18'000}},
      {"a clock behind the setting", 4 * kSecond, 5 * kSecond, std::nullopt, {Registering, std::nullopt, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(relay_health_at(c.now, c.set_at, c.last_registered), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace varnik::akis::ag
