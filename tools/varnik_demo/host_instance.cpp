#include "varnik_demo/host_instance.hpp"

#include <charconv>
#include <fstream>
#include <sstream>
#include <thread>

namespace varnik::demo {
namespace {

constexpr std::string_view kReadyLine = "Bu ornek hazir: WebSocket ";

std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

std::optional<std::uint16_t> control_port_in_log(const std::string& log_text) {
  const auto at = log_text.rfind(kReadyLine);
  if (at == std::string::npos) return std::nullopt;
  const char* first = log_text.data() + at + kReadyLine.size();
  std::uint16_t port = 0;
  const auto [end, ec] = std::from_chars(first, log_text.data() + log_text.size(), port);
  if (ec != std::errc() || end == first || port == 0 || end == log_text.data() + log_text.size() ||
      *end != ',')
    return std::nullopt;
  return port;
}

common::Result<std::unique_ptr<HostInstance>, std::string> HostInstance::start(const HostLaunch& launch) {
  std::error_code ec;
  std::filesystem::remove_all(launch.work_dir, ec);
  std::filesystem::create_directories(launch.work_dir / "state", ec);
  if (ec) return "cannot make " + launch.work_dir.string() + ": " + ec.message();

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
                       launch.input_wav.string(),
                       "--start-at",
                       std::to_string(launch.start_at_micros),
                       "--out",
                       launch.work_dir.string()};
  options.environment = {{"LOCALAPPDATA", (launch.work_dir / "state").string()},
                         {"VARNIK_STUN_SERVERS", ""},
                         {"VARNIK_LAN_PROBE", ""}};
  options.output_file = launch.work_dir / "console.txt";
  auto child = platform::ChildProcess::start(options);
  if (!child.ok()) return child.error();
  return std::unique_ptr<HostInstance>(new HostInstance(std::move(child).value(), launch.work_dir));
}

std::filesystem::path HostInstance::log_file() const {
  return work_dir_ / "state" / "Varnik" / "VarnikVST" / "debug.log";
}

common::Result<std::uint16_t, std::string> HostInstance::wait_until_ready(std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (const auto port = control_port_in_log(read_text(log_file()))) return *port;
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

std::string HostInstance::timing_note() const {
  const std::string text = read_text(console_file());
  const auto at = text.find(" blocks started more than");
  if (at == std::string::npos) return {};
  const auto begin = text.rfind("varnik-host: ", at);
  const auto end = text.find('\n', at);
  if (begin == std::string::npos) return {};
  const auto first = begin + std::string_view("varnik-host: ").size();
  return text.substr(first, (end == std::string::npos ? text.size() : end) - first);
}

std::string HostInstance::console_tail() const {
  std::string text = read_text(console_file());
  while (!text.empty() && text.back() == '\n')
    text.pop_back();
  const auto cut = text.size() > 600 ? text.size() - 600 : 0;
  return text.empty() ? "(no console output)" : text.substr(cut);
}

}  // namespace varnik::demo
