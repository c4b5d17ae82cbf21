// varnik-host asked to stop mid-run (Ctrl-C, or a request to end) still writes what it played, which
// it streams to its file as it plays.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "common/bytes.hpp"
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

// Written in pieces, as the host plays: read back whole; a file never finished reads as empty
// rather than as garbage.
TEST(WavWriter, StreamsPiecesIntoOneFile) {
  test::TempDir dir;
  std::vector<float> samples(2 * 3000);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<float>(i % 97) / 97.0f - 0.5f;
  const auto path = (dir.path() / "out.wav").string();
  auto writer = WavWriter::create(path, 44100);
  ASSERT_TRUE(writer.ok()) << writer.error();
  for (const std::size_t at : {std::size_t{0}, std::size_t{2}, std::size_t{2000}})
    ASSERT_TRUE(writer.value()->append(samples.data() + at, (at == 2000 ? samples.size()
                                                             : at == 2  ? 2000
                                                                        : 2) -
                                                                at));
  ASSERT_TRUE(writer.value()->finish());
  const auto back = read_wav(path);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back.value().sample_rate, 44100u);
  EXPECT_EQ(back.value().stereo, samples);
  // A float file has the extended format chunk and a fact chunk with its length in frames, which
  // readers of floating-point WAV files ask for.
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
  ASSERT_EQ(bytes.size(), 58 + samples.size() * 4);
  EXPECT_EQ(common::load_le<std::uint32_t>(&bytes[4]), bytes.size() - 8);
  EXPECT_EQ(common::load_le<std::uint32_t>(&bytes[16]), 18u);  // fmt size
  EXPECT_EQ(common::load_le<std::uint16_t>(&bytes[36]), 0u);   // no extra format bytes
  EXPECT_EQ(std::string(bytes.begin() + 38, bytes.begin() + 42), "fact");
  EXPECT_EQ(common::load_le<std::uint32_t>(&bytes[46]), samples.size() / 2);
  EXPECT_EQ(std::string(bytes.begin() + 50, bytes.begin() + 54), "data");

  const auto unfinished = (dir.path() / "unfinished.wav").string();
  {
    auto cut = WavWriter::create(unfinished, 48000);
    ASSERT_TRUE(cut.ok());
    ASSERT_TRUE(cut.value()->append(samples.data(), samples.size()));
  }
  const auto partial = read_wav(unfinished);
  ASSERT_TRUE(partial.ok()) << partial.error();
  EXPECT_TRUE(partial.value().stereo.empty());
  EXPECT_FALSE(WavWriter::create((dir.path() / "missing" / "x.wav").string(), 48000).ok());
}

}  // namespace
}  // namespace varnik::tools
