// Two instances of the plug-in, each in its own varnik-host, whose direct path is blocked: they play
// to each other through varnik-relay, and move back to the direct path once it opens.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <thread>

#include "platform/child_process.hpp"
#include "support/temp_dir.hpp"

namespace varnik::tools {
namespace {

std::string read(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

platform::ChildProcess start(const std::filesystem::path& program, std::vector<std::string> arguments,
                             const std::filesystem::path& output, const test::TempDir& dir) {
  platform::ChildProcessOptions o;
  o.program = program;
  o.arguments = std::move(arguments);
  o.environment = {{"LOCALAPPDATA", (dir.path() / "state").string()},
                   {"VARNIK_STUN_SERVERS", ""},
                   {"VARNIK_LAN_PROBE", ""}};
  o.output_file = output;
  auto child = platform::ChildProcess::start(o);
  if (!child.ok()) throw std::runtime_error(child.error());
  return std::move(child).value();
}

// One second of the jam's status: each direction's route and frames received so far.
struct Tick {
  bool after_opening = false;
  std::string route_ab, route_ba;
  unsigned long received_ab = 0, received_ba = 0;
};

std::vector<Tick> ticks_of(const std::string& console) {
  static const std::regex line(R"(^ +(?:\d+ s  )?(A -> B|B -> A)  (relay|direct) .* received +(\d+) )");
  std::vector<Tick> ticks;
  bool opened = false;
  std::istringstream in(console);
  for (std::string text; std::getline(in, text);) {
    if (text.find("the direct path opens") != std::string::npos) opened = true;
    std::smatch m;
    if (!std::regex_search(text, m, line)) continue;
    if (m[1] == "A -> B") {
      ticks.push_back({opened, m[2], "", std::stoul(m[3]), 0});
    } else if (!ticks.empty()) {
      ticks.back().route_ba = m[2];
      ticks.back().received_ba = std::stoul(m[3]);
    }
  }
  return ticks;
}

TEST(RelayJam, BlockedPeersPlayThroughTheRelayAndReturnToTheDirectPath) {
  test::TempDir dir;
  const auto key = (dir.path() / "relay.key").string();
  auto minting = start(VARNIK_RELAY_PROGRAM, {"ticket", "--hours", "1", "--key-file", key},
                       dir.path() / "ticket.txt", dir);
  ASSERT_EQ(minting.wait(), 0) << read(dir.path() / "ticket.txt");
  std::smatch m;
  const std::string minted = read(dir.path() / "ticket.txt");
  ASSERT_TRUE(std::regex_search(minted, m, std::regex("(^|\n)([0-9a-f]{52,})\n"))) << minted;
  const std::string ticket = m[2];

  const auto relay_out = dir.path() / "relay.txt";
  auto relay = start(VARNIK_RELAY_PROGRAM,
                     {"--listen", "127.0.0.1:0", "--key-file", key, "--status-seconds", "1"}, relay_out, dir);
  std::string port;
  for (int i = 0; i < 200 && port.empty(); ++i) {
    const std::string said = read(relay_out);
    if (std::regex_search(said, m, std::regex("listening on 127\\.0\\.0\\.1:(\\d+)\n"))) port = m[1];
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ASSERT_FALSE(port.empty()) << read(relay_out);

  const auto demo_out = dir.path() / "demo.txt";
  auto demo = start(VARNIK_DEMO_PROGRAM,
                    {"--host", VARNIK_HOST_PROGRAM, "--plugin", VARNIK_BUNDLE, "--seconds", "12", "--relay",
                     "127.0.0.1:" + port, "--ticket", ticket, "--block-direct", "6", "--out",
                     (dir.path() / "demo").string()},
                    demo_out, dir);
  const int demo_code = demo.wait();
  relay.request_stop();
  EXPECT_EQ(relay.wait(), 0);
  const std::string console = read(demo_out);
  ASSERT_EQ(demo_code, 0) << console;

  // While the direct path is blocked both directions go through the relay, and audio arrives;
  // the last second finds both back on the direct path, still receiving.
  const auto ticks = ticks_of(console);
  ASSERT_GE(ticks.size(), 8u) << console;
  unsigned long ab_blocked = 0, ba_blocked = 0;
  for (const Tick& t : ticks) {
    if (t.after_opening) break;
    EXPECT_EQ(t.route_ab, "relay") << console;
    EXPECT_EQ(t.route_ba, "relay") << console;
    ab_blocked = t.received_ab;
    ba_blocked = t.received_ba;
  }
  EXPECT_GT(ab_blocked, 400u) << console;  // 200 frames a second; allow for a slow start
  EXPECT_GT(ba_blocked, 400u) << console;
  EXPECT_EQ(ticks.back().route_ab, "direct") << console;
  EXPECT_EQ(ticks.back().route_ba, "direct") << console;
  EXPECT_GT(ticks.back().received_ab, ab_blocked + 200) << console;
  EXPECT_GT(ticks.back().received_ba, ba_blocked + 200) << console;

  // The relay counted what it carried, and said so when it was asked to stop.
  const std::string relayed = read(relay_out);
  ASSERT_TRUE(std::regex_search(
      relayed, m,
      std::regex("stopping \\(signal \\d+\\)\nstatus: registrations 2, "
                 "received \\d+, probes \\d+, registered \\d+, delivered (\\d+), dropped 0\n")))
      << relayed;
  EXPECT_GT(std::stoul(m[1]), ab_blocked + ba_blocked) << relayed;
}

}  // namespace
}  // namespace varnik::tools
