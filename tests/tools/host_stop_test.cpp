// varnik-host asked to stop mid-run (Ctrl-C, or a request to end) still writes what it played.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "log/debug_log.hpp"
#include "platform/child_process.hpp"
#include "support/temp_dir.hpp"
#include "varnik_host/wav.hpp"

namespace varnik::tools {
namespace {

TEST(VarnikHostRun, StopRequestEndsEarlyAndKeepsTheOutput) {
  test::TempDir dir;
  platform::ChildProcessOptions options;
  options.program = VARNIK_HOST_PROGRAM;
  options.arguments = {VARNIK_BUNDLE, "--seconds", "60", "--input", "sine:440", "--out", dir.path().string()};
  options.environment = {{"LOCALAPPDATA", (dir.path() / "state").string()},
                         {"VARNIK_STUN_SERVERS", ""},
                         {"VARNIK_LAN_PROBE", ""}};
  options.output_file = dir.path() / "console.txt";
  auto host = platform::ChildProcess::start(options);
  ASSERT_TRUE(host.ok()) << host.error();
  // Let it get going (the engine's ready line is in the log), then stop it.
  const auto log = log::log_file_under(dir.path() / "state");
  for (int i = 0; i < 300 && !std::filesystem::exists(log); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_FALSE(host.value().poll());
  host.value().request_stop();
  EXPECT_EQ(host.value().wait(), 0);

  const auto wav = read_wav((dir.path() / "instance-1.wav").string());
  ASSERT_TRUE(wav.ok()) << wav.error();
  const double seconds = static_cast<double>(wav.value().stereo.size() / 2) / wav.value().sample_rate;
  EXPECT_GT(seconds, 0.1);
  EXPECT_LT(seconds, 30.0);
}

}  // namespace
}  // namespace varnik::tools
