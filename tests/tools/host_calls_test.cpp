// The host is told when the plug-in's saved state changes, through its component handler, and only
// then: varnik-host records the calls while a program speaks to the instance as its page would.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <utility>
#include <vector>

#include "instance/ready_line.hpp"
#include "log/debug_log.hpp"
#include "platform/child_process.hpp"
#include "support/temp_dir.hpp"
#include "varnik_demo/control_link.hpp"
#include "ws_streamer/connection_file.hpp"

namespace varnik::tools {
namespace {

using namespace std::chrono_literals;

std::string read(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

nlohmann::json session(const std::string& name) {
  return {{"type", "oturum"}, {"oturum", {{"acik", {{"ad", name}}}, {"gizli", nlohmann::json::object()}}}};
}

// A varnik-host run of `seconds` with `extra` arguments, its host calls written to calls.txt in
// `dir`, and a link to its instance as its page would have.
struct HostRun {
  test::TempDir dir;
  std::optional<platform::ChildProcess> host;
  std::unique_ptr<demo::ControlLink> link;

  void start(const char* seconds, const std::vector<std::string>& extra) {
    platform::ChildProcessOptions options;
    options.program = VARNIK_HOST_PROGRAM;
    options.arguments = {VARNIK_BUNDLE, "--seconds", seconds, "--host-calls",
                         (dir.path() / "calls.txt").string()};
    options.arguments.insert(options.arguments.end(), extra.begin(), extra.end());
    options.environment = {{"LOCALAPPDATA", (dir.path() / "state").string()},
                           {"VARNIK_STUN_SERVERS", ""},
                           {"VARNIK_LAN_PROBE", ""}};
    options.output_file = dir.path() / "console.txt";
    auto started = platform::ChildProcess::start(options);
    ASSERT_TRUE(started.ok()) << started.error();
    host.emplace(std::move(started).value());
    const auto log = log::log_file_under(dir.path() / "state");
    std::optional<std::uint16_t> port;
    for (int i = 0; i < 300 && !port; ++i) {
      port = instance::control_port_in_log(read(log));
      if (!port) std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(port) << read(dir.path() / "console.txt");
    const auto connection = ws_streamer::read_connection_file(log.parent_path(), *port);
    ASSERT_TRUE(connection);
    auto opened = demo::ControlLink::open(*port, connection->token, 5s);
    ASSERT_TRUE(opened.ok()) << opened.error();
    link = std::move(opened).value();
  }
};

TEST(VarnikHostCalls, EveryChangeOfTheSavedStateMarksTheProjectAndNothingElseDoes) {
  HostRun run;
  run.start("7", {});
  ASSERT_TRUE(run.link);
  const auto& dir = run.dir;
  auto& link = run.link;

  // Each step, and whether the project then has a change the host was not yet told of.
  const struct {
    nlohmann::json message;
    bool kept;
  } steps[] = {
      {{{"type", "gonder"}, {"acik", false}}, false},  // the engine's, not the state's
      {session("Ayse"), true},
      {session("Ayse"), false},  // the same session again
      {{{"type", "set_latency_mode"}, {"kip", 1}}, false},
      {session("Bora"), true},
  };
  std::string told;
  for (const auto& step : steps) {
    ASSERT_TRUE(link->send(step.message));
    std::this_thread::sleep_for(600ms);  // the host's UI looks ten times a second
    if (step.kept) told += "instance 1: setDirty 1\n";
  }
  link.reset();
  EXPECT_EQ(run.host->wait(), 0) << read(dir.path() / "console.txt");
  EXPECT_EQ(read(dir.path() / "calls.txt"), told);
}

// The page learns the host's name from the greeting: the one given, or varnik-host's own.
TEST(VarnikHostCalls, TheGreetingTellsTheHostsName) {
  for (const auto& [extra, told] :
       {std::pair<std::vector<std::string>, std::string>{{"--host-name", "Ardour 8.12"}, "Ardour 8.12"},
        {{}, "varnik-host"}}) {
    HostRun run;
    run.start("2", extra);
    ASSERT_TRUE(run.link);
    EXPECT_EQ(run.link->greeting().host_name, told);
    run.link.reset();
    EXPECT_EQ(run.host->wait(), 0) << read(run.dir.path() / "console.txt");
  }
}

}  // namespace
}  // namespace varnik::tools
