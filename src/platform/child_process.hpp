#pragma once
// Starting other programs directly (no shell in between), watching and ending them. A started
// program inherits no descriptor or handle of this process's but those named in its options.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace varnik::platform {

struct ChildProcessOptions {
  std::filesystem::path program;       // a path; not looked up in PATH unless `search_path`
  std::vector<std::string> arguments;  // without the program name
  // Set (or replaced) in the child's environment, which otherwise is this process's.
  std::vector<std::pair<std::string, std::string>> environment;
  // Where the child's standard output and error go; unset: this process's own.
  std::optional<std::filesystem::path> output_file;
  bool search_path = false;
  // A descriptor of this process (not 0 to 2) that the child gets as descriptor 3, for a socket
  // between the two. -1: none. The child inherits nothing else of this process's but its standard
  // input, output and error, whether or not the rest is marked close-on-exec. POSIX only.
  int pass_descriptor = -1;
};

class ChildProcess {
 public:
  // Starts the program. Set-up threads; allocates. The error text names the program and the
  // system's reason.
  static common::Result<ChildProcess, std::string> start(const ChildProcessOptions& options);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // A child still running is stopped as by `stop()`: bounded, never a wait for ever.
  ~ChildProcess();

  // How long `stop` lets a child end by itself before it is killed.
  static constexpr std::chrono::milliseconds kStopGrace{2000};

  // The owning thread only. Nothing while the child runs; once it has ended, its exit code, or
  // 128 + the signal number when a signal ended it; -1 when it could not be learnt (something else
  // in this process reaped the child). Does not block or allocate.
  std::optional<int> poll() noexcept;
  // Blocks until the child ends, however long that takes; the exit code as for `poll`. Owning
  // thread; does not allocate.
  int wait() noexcept;
  // Waits up to `timeout` for the child to end: the exit code as for `poll`, nothing when it still
  // runs. Owning thread; does not allocate.
  std::optional<int> wait_for(std::chrono::milliseconds timeout) noexcept;
  // Asks the child to end (it may clean up first). Does nothing once it has ended. Owning thread;
  // does not block or allocate.
  void request_stop() noexcept;
  // Asks the child to end, gives it `grace` to do so, then kills it (SIGKILL; TerminateProcess),
  // and reaps it: the exit code as for `poll`, -1 when even the kill did not end it within a
  // couple of seconds (it is then left as it is). Owning thread; blocks for at most `grace` and
  // those seconds; does not allocate.
  int stop(std::chrono::milliseconds grace = kStopGrace) noexcept;

  // Processor time (user and system) the running child has used so far, in seconds; nothing when
  // it has ended or the system does not tell. Any thread; allocates.
  std::optional<double> cpu_seconds() const;

 private:
  ChildProcess(std::int64_t id, std::int64_t watch) noexcept : id_(id), watch_(watch) {}
  void end() noexcept;
  std::int64_t id_ = -1;     // POSIX: the process id; Windows: the process handle
  std::int64_t watch_ = -1;  // Linux: a pidfd naming the child while it is unreaped; else -1
  std::optional<int> exit_code_;
};

// Starts the program and lets it go: nothing waits for it and it leaves no zombie behind (a
// short-lived intermediate process is reaped before this returns). The child gets its own session,
// default signal handling for SIGPIPE and an empty signal mask. The error text, when it could not
// be started, names the program and the reason; a program that is found but fails to run is not
// reported. Any thread but the audio thread; blocks briefly; allocates.
std::optional<std::string> start_detached(const ChildProcessOptions& options);

}  // namespace varnik::platform
