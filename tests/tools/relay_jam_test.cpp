// Two instances of the plug-in, each in its own varnik-host, whose direct path is blocked: they play
// to each other through varnik-relay, and move back to the direct path once it opens.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string_view>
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

// The number that follows `label` in `text`, or nothing.
std::optional<unsigned long> number_after(std::string_view text, std::string_view label) {
  const std::size_t at = text.find(label);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t i = at + label.size();
  while (i < text.size() && text[i] == ' ')
    ++i;
  std::size_t end = i;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9')
    ++end;
  if (end == i) return std::nullopt;
  return std::stoul(std::string(text.substr(i, end - i)));
}

// The word that follows `label` in `text`.
std::string word_after(std::string_view text, std::string_view label) {
  const std::size_t at = text.find(label);
  if (at == std::string_view::npos) return "";
  const std::string_view rest = text.substr(at + label.size());
  return std::string(rest.substr(0, rest.find(' ')));
}

std::vector<Tick> ticks_of(const std::string& console) {
  std::vector<Tick> ticks;
  bool opened = false;
  std::istringstream in(console);
  for (std::string text; std::getline(in, text);) {
    if (text.find("the direct path opens") != std::string::npos) opened = true;
    const auto received = number_after(text, "received");
    if (!received) continue;
    if (text.find("A -> B  ") != std::string::npos) {
      ticks.push_back({opened, word_after(text, "A -> B  "), "", *received, 0});
    } else if (text.find("B -> A  ") != std::string::npos && !ticks.empty()) {
      ticks.back().route_ba = word_after(text, "B -> A  ");
      ticks.back().received_ba = *received;
    }
  }
  return ticks;
}

// The line of hexadecimal digits that `varnik-relay ticket` printed.
std::string ticket_in(const std::string& output) {
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);)
    if (line.size() >= 52 && line.find_first_not_of("0123456789abcdef") == std::string::npos) return line;
  return "";
}

TEST(RelayJam, BlockedPeersPlayThroughTheRelayAndReturnToTheDirectPath) {
  test::TempDir dir;
  const auto key = (dir.path() / "relay.key").string();
  auto minting = start(VARNIK_RELAY_PROGRAM, {"ticket", "--hours", "1", "--key-file", key},
                       dir.path() / "ticket.txt", dir);
  ASSERT_EQ(minting.wait(), 0) << read(dir.path() / "ticket.txt");
  const std::string ticket = ticket_in(read(dir.path() / "ticket.txt"));
  ASSERT_FALSE(ticket.empty()) << read(dir.path() / "ticket.txt");

  const auto relay_out = dir.path() / "relay.txt";
  auto relay = start(VARNIK_RELAY_PROGRAM,
                     {"--listen", "127.0.0.1:0", "--key-file", key, "--status-seconds", "1"}, relay_out, dir);
  std::optional<unsigned long> port;
  for (int i = 0; i < 200 && !port; ++i) {
    port = number_after(read(relay_out), "listening on 127.0.0.1:");
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ASSERT_TRUE(port) << read(relay_out);

  const auto demo_out = dir.path() / "demo.txt";
  auto demo = start(VARNIK_DEMO_PROGRAM,
                    {"--host", VARNIK_HOST_PROGRAM, "--plugin", VARNIK_BUNDLE, "--seconds", "12", "--relay",
                     "127.0.0.1:" + std::to_string(*port), "--ticket", ticket, "--block-direct", "6", "--out",
                     (dir.path() / "demo").string()},
                    demo_out, dir);
  const int demo_code = demo.wait();
  relay.request_stop();
  EXPECT_EQ(relay.wait(), 0);
  const std::string console = read(demo_out);
  ASSERT_EQ(demo_code, 0) << console;

  // While the direct path is blocked both directions go through the relay (from the third second
  // at the latest: a peer moves there 2.5 s after it was added), and audio arrives; the last
  // second finds both back on the direct path, still receiving.
  const auto ticks = ticks_of(console);
  ASSERT_GE(ticks.size(), 8u) << console;
  unsigned long ab_blocked = 0, ba_blocked = 0;
  for (std::size_t i = 2; i < ticks.size() && !ticks[i].after_opening; ++i) {
    EXPECT_EQ(ticks[i].route_ab, "relay") << console;
    EXPECT_EQ(ticks[i].route_ba, "relay") << console;
    ab_blocked = ticks[i].received_ab;
    ba_blocked = ticks[i].received_ba;
  }
  EXPECT_GT(ab_blocked, 400u) << console;  // 200 frames a second; allow for a slow start
  EXPECT_GT(ba_blocked, 400u) << console;
  EXPECT_EQ(ticks.back().route_ab, "direct") << console;
  EXPECT_EQ(ticks.back().route_ba, "direct") << console;
  EXPECT_GT(ticks.back().received_ab, ab_blocked + 200) << console;
  EXPECT_GT(ticks.back().received_ba, ba_blocked + 200) << console;

  // The relay counted what it carried, and said so when it was asked to stop.
  const std::string relayed = read(relay_out);
  const std::size_t stopping = relayed.find("stopping (signal ");
  ASSERT_NE(stopping, std::string::npos) << relayed;
  const std::string last = relayed.substr(relayed.find('\n', stopping) + 1);
  EXPECT_EQ(last.rfind("status: registrations 2, ", 0), 0u) << relayed;
  EXPECT_NE(last.find(", dropped 0\n"), std::string::npos) << relayed;
  EXPECT_GT(number_after(last, "delivered").value_or(0), ab_blocked + ba_blocked) << relayed;
}

}  // namespace
}  // namespace varnik::tools
