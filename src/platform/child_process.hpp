#pragma once
// Starting other programs directly (no shell in between), watching and ending them.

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
  // A descriptor of this process that the child gets as descriptor 3 (for a socket between the
  // two); all others stay closed to it unless inherited as usual. -1: none.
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
  // A child still running is asked to end and waited for.
  ~ChildProcess();

  // The owning thread only. Nothing while the child runs; once it has ended, its exit code, or
  // 128 + the signal number when a signal ended it. Does not block or allocate.
  std::optional<int> poll() noexcept;
  // Blocks until the child ends; the exit code as for `poll`.
  int wait() noexcept;
  // Asks the child to end (it may clean up first). Does nothing once it has ended.
  void request_stop() noexcept;

  // Processor time (user and system) the running child has used so far, in seconds; nothing when
  // it has ended or the system does not tell. Any thread; allocates.
  std::optional<double> cpu_seconds() const;

 private:
  explicit ChildProcess(std::int64_t id) noexcept : id_(id) {}
  void end() noexcept;
  std::int64_t id_ = -1;
  std::optional<int> exit_code_;
};

// Starts the program and lets it go: nothing waits for it and it leaves no zombie behind (a
// short-lived intermediate process is reaped before this returns). The child gets its own session,
// default signal handling for SIGPIPE and an empty signal mask. The error text, when it could not
// be started, names the program and the reason; a program that is found but fails to run is not
// reported. Any thread but the audio thread; blocks briefly; allocates.
std::optional<std::string> start_detached(const ChildProcessOptions& options);

}  // namespace varnik::platform
