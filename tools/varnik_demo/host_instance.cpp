/*
 * Runs varnik-host as a child process and learns about it through the files it leaves: the
 * instance's log gives the control port, the console output gives error details and timing
 * remarks. `start` lays out the folders and launches the child, `wait_until_ready` polls the log,
 * and connect_instance goes on from there to an open ControlLink. The log's length from before the
 * launch is carried along, so that an earlier run's port is not taken for this one's.
 */
#include "varnik_demo/host_instance.hpp"

#include "ws_streamer/connection_file.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>

#include "instance/ready_line.hpp"
#include "log/debug_log.hpp"

namespace varnik::demo {
namespace {

// Gives an empty string when the file cannot be opened. The callers count on that, as the log and
// console may not exist yet when they are first read.
std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

// Empties `work_dir` first, so output of an earlier run there is gone, and a `state_in` file must
// not lie inside it. A `user_dir` of its own outside that folder keeps its contents.
common::Result<std::unique_ptr<HostInstance>, std::string> HostInstance::start(const HostLaunch& launch) {
  std::error_code ec;
  std::filesystem::remove_all(launch.work_dir, ec);
  const std::filesystem::path user_dir =
      launch.user_dir.empty() ? launch.work_dir / "state" : launch.user_dir;
  std::filesystem::create_directories(launch.work_dir, ec);
  // Skipped after a failure, because a second call would overwrite `ec` and lose the first error.
  if (!ec) std::filesystem::create_directories(user_dir, ec);
  if (ec) return "cannot make " + user_dir.string() + ": " + ec.message();

  platform::ChildProcessOptions options;
  options.program = launch.host_program;
  options.arguments = {launch.plugin.string(),
                       "--rate",
                       std::to_string(launch.rate),
                       "--block",
                       std::to_string(launch.block),
                       "--seconds",
                       std::to_string(launch.seconds),
                       "--input",
                       launch.input,
                       "--start-at",
                       std::to_string(launch.start_at_micros)};
  if (launch.keep_output)
    options.arguments.insert(options.arguments.end(), {"--out", launch.work_dir.string()});
  if (!launch.state_in.empty())
    options.arguments.insert(options.arguments.end(), {"--state-in", launch.state_in.string()});
  if (!launch.state_out.empty())
    options.arguments.insert(options.arguments.end(), {"--state-out", launch.state_out.string()});
  // `user_dir` has to be the folder that `log_file` looks under as well, or wait_until_ready would
  // search for the port in the wrong log.
  options.environment = {
      {"LOCALAPPDATA", user_dir.string()}, {"VARNIK_STUN_SERVERS", ""}, {"VARNIK_LAN_PROBE", ""}};
  options.output_file = launch.work_dir / "console.txt";
  // Measured before the child starts; afterwards the count could include the new ready line, which
  // would then be skipped. With 5000 bytes of old log, the search begins at byte 5000; with no log
  // yet, at 0.
  const std::size_t log_start = read_text(log::log_file_under(user_dir)).size();
  auto child = platform::ChildProcess::start(options);
  if (!child.ok()) return child.error();
  return std::unique_ptr<HostInstance>(
      new HostInstance(std::move(child).value(), launch.work_dir, launch.input, user_dir, log_start));
}

std::filesystem::path HostInstance::log_file() const {
  return log::log_file_under(user_dir_);
}

// Looks at the log, then at the process, then at the clock, so the log is read at least once even
// with a zero timeout, and a port already logged wins over an exit.
common::Result<std::uint16_t, std::string> HostInstance::wait_until_ready(std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Only this run's lines: a user's folder kept from an earlier run has that run's log before them.
    const std::string text = read_text(log_file());
    // The size test guards `substr`, which throws when the start lies past the end, as it would if
    // the log were now shorter than before the launch.
    if (const auto port =
            instance::control_port_in_log(text.size() > log_start_ ? text.substr(log_start_) : ""))
      return *port;
    // Without this, a host that fails at once would cost the whole timeout and its exit code would
    // go unreported.
    if (const auto code = process_.poll()) {
      return "varnik-host ended (exit code " + std::to_string(*code) +
             ") before the instance was ready: " + console_tail();
    }
    if (std::chrono::steady_clock::now() > until)
      return "the instance did not report its control port within " + std::to_string(timeout.count() / 1000) +
             " s (see " + log_file().string() + ")";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Collects the console lines that begin with the prefix and contain one of two phrases, drops the
// prefix and joins them with "; ". Empty when there are none. The phrases must match the host's
// wording exactly.
std::string HostInstance::timing_note() const {
  constexpr std::string_view kPrefix = "varnik-host: ";
  const std::string text = read_text(console_file());
  std::string note;
  for (std::size_t begin = 0; begin < text.size();) {
    // A last line without a newline ends at the text's size. For "ab\ncd" the lines are 0 to 2 and
    // 3 to 5; `begin` then becomes 6 and the loop ends.
    const auto end = std::min(text.find('\n', begin), text.size());
    const std::string_view line = std::string_view(text).substr(begin, end - begin);
    begin = end + 1;
    if (line.substr(0, kPrefix.size()) != kPrefix) continue;
    if (line.find("real-time priority") == std::string_view::npos &&
        line.find(" started more than 1 ms late") == std::string_view::npos)
      continue;
    if (!note.empty()) note += "; ";
    note += line.substr(kPrefix.size());
  }
  return note;
}

std::string HostInstance::console_tail() const {
  std::string text = read_text(console_file());
  while (!text.empty() && text.back() == '\n')
    text.pop_back();
  // Keeps the last 600 bytes, where the reason for an exit is likeliest: 1000 bytes are cut at
  // 400, possibly in mid-line.
  const auto cut = text.size() > 600 ? text.size() - 600 : 0;
  return text.empty() ? "(no console output)" : text.substr(cut);
}

// Blocks for up to 20 s for the port, then up to 5 s for the connection and greeting. Errors begin
// with `name`, which tells the instances apart. The result does not hold the process; that stays
// with the caller's `host`.
common::Result<InstanceLink, std::string> connect_instance(HostInstance& host, const std::string& name) {
  constexpr auto kReadyTimeout = std::chrono::seconds(20);
  constexpr auto kLinkTimeout = std::chrono::seconds(5);
  auto port = host.wait_until_ready(kReadyTimeout);
  if (!port.ok()) return name + ": " + port.error();
  // Written before the ready line: the access token the instance's control server takes.
  const auto connection = ws_streamer::read_connection_file(host.log_file().parent_path(), port.value());
  if (!connection) return name + ": no connection file for control port " + std::to_string(port.value());
  auto opened = ControlLink::open(port.value(), connection->token, kLinkTimeout);
  if (!opened.ok()) return name + ": " + opened.error();
  return InstanceLink{std::move(opened).value(), port.value()};
}

}  // namespace varnik::demo
