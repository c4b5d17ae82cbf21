#include "platform/child_process.hpp"
#include "platform/clock.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/random.hpp"
#include "platform/thread.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace varnik::platform {
namespace {

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Clock, MonotonicNeverGoesBackAndWallClockIsAfter2020) {
  std::int64_t last = monotonic_micros();
  for (int i = 0; i < 1000; ++i) {
    const std::int64_t now = monotonic_micros();
    ASSERT_GE(now, last);
    last = now;
  }
  EXPECT_GT(wall_clock_millis(), std::int64_t{1'577'836'800'000});
}

TEST(Thread, NamesAreSetAndShortenedToTheSystemLimit) {
  std::string seen;
  auto t = start_named_thread("varnik-akis-gonderici", [&] { seen = current_thread_name(); });
  t.join();
  EXPECT_EQ(seen, "varnik-akis-gon");

  auto u = start_named_thread("short", [&] { seen = current_thread_name(); });
  u.join();
  EXPECT_EQ(seen, "short");
}

TEST(Random, FillsWithFreshBytes) {
  std::array<std::uint8_t, 32> a{}, b{};
  ASSERT_TRUE(fill_random(a));
  ASSERT_TRUE(fill_random(b));
  EXPECT_NE(a, b);
  EXPECT_NE(a, decltype(a){});
}

TEST(Environment, AppDataBaseDirectoryFollowsTheFallbackChain) {
  struct Case {
    std::optional<std::string> local_app_data, xdg_state_home, home;
    std::string expected;
  } cases[] = {
      {"/la", "/xdg", "/home/u", "/la"},
      {"", "/xdg", "/home/u", ""},              // set but empty: a relative base
      {"\xFF\xFE", "/xdg", "/home/u", "/xdg"},  // not UTF-8: as if unset
      {std::nullopt, "/xdg", "/home/u", "/xdg"},
      {std::nullopt, "", "/home/u", "/home/u/.local/state"},
      {std::nullopt, std::nullopt, "/home/u", "/home/u/.local/state"},
      {std::nullopt, std::nullopt, std::nullopt, "/tmp"},
  };
  for (const auto& c : cases) {
    test::ScopedEnv env;
    env.set("LOCALAPPDATA", c.local_app_data).set("XDG_STATE_HOME", c.xdg_state_home).set("HOME", c.home);
    EXPECT_EQ(app_data_base_directory().string(), c.expected);
  }
}

TEST(Files, CreatesNestedDirectoriesAndAppends) {
  test::TempDir tmp;
  const auto dir = tmp.path() / "a" / "b";
  ASSERT_TRUE(make_directories(dir));
  ASSERT_TRUE(make_directories(dir));  // existing is fine
  EXPECT_TRUE(append_to_file(dir / "f", "one\n"));
  EXPECT_TRUE(append_to_file(dir / "f", "two\n"));
  EXPECT_EQ(read_file(dir / "f"), "one\ntwo\n");

  // Below a regular file nothing can be created or written, and nothing throws.
  EXPECT_FALSE(make_directories(dir / "f" / "sub"));
  EXPECT_FALSE(append_to_file(dir / "f" / "sub", "x"));
}

TEST(ChildProcess, RunsWithChangedEnvironmentAndReportsExitCodes) {
  test::TempDir dir;
  const auto out = dir.path() / "out.txt";
  ChildProcessOptions options;
  options.program = "sh";
  options.search_path = true;
  options.arguments = {"-c", "echo \"[$VARNIK_CHILD_TEST]\"; exit 3"};
  options.environment = {{"VARNIK_CHILD_TEST", "a b"}};
  options.output_file = out;
  auto child = ChildProcess::start(options);
  ASSERT_TRUE(child.ok()) << child.error();
  EXPECT_EQ(child.value().wait(), 3);
  EXPECT_EQ(child.value().poll(), 3);
  EXPECT_EQ(read_file(out), "[a b]\n");
  EXPECT_FALSE(child.value().cpu_seconds());

  ChildProcessOptions missing_options;
  missing_options.program = dir.path() / "no-such-program";
  const auto missing = ChildProcess::start(missing_options);
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("no-such-program"), std::string::npos);
}

TEST(ChildProcess, StopRequestEndsARunningChild) {
  ChildProcessOptions options;
  options.program = "sleep";
  options.arguments = {"30"};
  options.search_path = true;
  auto child = ChildProcess::start(options);
  ASSERT_TRUE(child.ok()) << child.error();
  EXPECT_FALSE(child.value().poll());
  const auto cpu = child.value().cpu_seconds();
  ASSERT_TRUE(cpu);
  EXPECT_GE(*cpu, 0.0);
  child.value().request_stop();
  EXPECT_EQ(child.value().wait(), 128 + 15);
}

}  // namespace
}  // namespace varnik::platform
