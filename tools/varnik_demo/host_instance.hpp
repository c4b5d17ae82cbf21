#pragma once
// One jam participant: a varnik-host process running one instance of the plug-in on a generated
// tune (or a signal of the host's own), with its own log folder, started on a shared clock.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "platform/child_process.hpp"
#include "varnik_demo/control_link.hpp"

namespace varnik::demo {

struct HostLaunch {
  std::filesystem::path host_program;  // varnik-host
  std::filesystem::path plugin;        // the .vst3 bundle
  std::filesystem::path work_dir;      // emptied first; holds the log folder, console and output
  std::string input;                   // what the instance is fed: a WAV file, or a varnik-host signal
  bool keep_output = true;             // false: no output WAV (what the host played stays unwritten)
  std::uint32_t rate = 48000;
  std::size_t block = 128;
  double seconds = 20;
  std::int64_t start_at_micros = 0;  // platform::monotonic_micros reading of the first block
  std::filesystem::path state_in;    // a state saved by an earlier run, loaded first; empty: none
  std::filesystem::path state_out;   // where the state goes when the run ends; empty: nowhere
  // The user's folder (the log and the sessions' secrets); empty: work_dir's, emptied with it. The
  // same folder for two runs is the same user on the same computer.
  std::filesystem::path user_dir;
};

class HostInstance {
 public:
  // Starts the host. The instance gets no STUN servers and no LAN probe, so that nothing it sends
  // leaves loopback. Set-up thread; allocates.
  static common::Result<std::unique_ptr<HostInstance>, std::string> start(const HostLaunch& launch);

  // Waits for the instance's ready line in its log and returns its control (WebSocket) port. An
  // error when the host ends first or `timeout` passes. Blocks; allocates.
  common::Result<std::uint16_t, std::string> wait_until_ready(std::chrono::milliseconds timeout);

  platform::ChildProcess& process() noexcept { return process_; }
  std::filesystem::path log_file() const;
  std::filesystem::path console_file() const { return work_dir_ / "console.txt"; }
  std::filesystem::path output_wav() const { return work_dir_ / "instance-1.wav"; }
  // What the instance was fed (a WAV file's path, or a varnik-host signal).
  const std::string& input() const noexcept { return input_; }
  // The host's notes on its timing, one after another: no real-time priority for its audio thread,
  // and blocks that started late ("N blocks started more than 1 ms late ..."); empty when it had
  // none. Read after the host has ended.
  std::string timing_note() const;
  // The last lines of the host's console output, for error messages.
  std::string console_tail() const;

 private:
  HostInstance(platform::ChildProcess process, std::filesystem::path work_dir, std::string input,
               std::filesystem::path user_dir, std::size_t log_start)
      : process_(std::move(process)),
        work_dir_(std::move(work_dir)),
        input_(std::move(input)),
        user_dir_(std::move(user_dir)),
        log_start_(log_start) {}
  platform::ChildProcess process_;
  std::filesystem::path work_dir_;
  std::string input_;
  std::filesystem::path user_dir_;
  std::size_t log_start_ = 0;  // the log's size before this run: earlier runs' lines come first
};

// An instance's control link, opened once its host reports the instance ready.
struct InstanceLink {
  std::unique_ptr<ControlLink> link;
  std::uint16_t control_port = 0;
};

// Waits up to 20 s for the instance and up to 5 s for its greeting. Errors start with `name`.
// Set-up thread; blocks; allocates.
common::Result<InstanceLink, std::string> connect_instance(HostInstance& host, const std::string& name);

}  // namespace varnik::demo
