#include "platform/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

namespace varnik::platform {
namespace {

int exit_code_of(int status) noexcept {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// This process's environment with `changes` applied, as "NAME=value" texts.
std::vector<std::string> merged_environment(const std::vector<std::pair<std::string, std::string>>& changes) {
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string entry(*e);
    const auto name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& change : changes)
      replaced = replaced || change.first == name;
    if (!replaced) out.push_back(entry);
  }
  for (const auto& [name, value] : changes)
    out.push_back(name + "=" + value);
  return out;
}

// A program's argument and environment vectors, owning their texts, as exec and spawn take them.
struct ExecVectors {
  explicit ExecVectors(const ChildProcessOptions& options)
      : args{options.program.string()}, env(merged_environment(options.environment)) {
    args.insert(args.end(), options.arguments.begin(), options.arguments.end());
    for (auto& a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env)
      envp.push_back(e.data());
    envp.push_back(nullptr);
  }
  ExecVectors(const ExecVectors&) = delete;
  ExecVectors& operator=(const ExecVectors&) = delete;

  std::vector<std::string> args;
  std::vector<std::string> env;
  std::vector<char*> argv;
  std::vector<char*> envp;
};

// waitpid for `pid`, again when a signal interrupts it.
pid_t wait_for(pid_t pid, int& status) noexcept {
  pid_t r;
  do {
    r = ::waitpid(pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  return r;
}

// The program's path: itself when it names a directory part or PATH is not to be searched, else
// the first executable file of that name in PATH; nothing when there is none.
std::optional<std::string> resolve_program(const std::string& program, bool search_path) {
  if (!search_path || program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  const std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t begin = 0;
  while (begin <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', begin), dirs.size());
    const std::string dir = end > begin ? dirs.substr(begin, end - begin) : ".";
    const std::string candidate = dir + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    begin = end + 1;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> start_detached(const ChildProcessOptions& options) {
  const std::string program = options.program.string();
  const auto resolved = resolve_program(program, options.search_path);
  if (!resolved) return "cannot start " + program + ": not found in PATH";
  // Everything the children need is made before forking: after a fork in a threaded process only
  // async-signal-safe calls are allowed.
  ExecVectors exec(options);
  const std::string out = options.output_file ? options.output_file->string() : std::string();

  const pid_t middle = ::fork();
  if (middle < 0) return "cannot start " + program + ": " + std::strerror(errno);
  if (middle == 0) {
    const pid_t child = ::fork();
    if (child == 0) {
      ::setsid();
      sigset_t none;
      ::sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      struct sigaction dfl {};
      dfl.sa_handler = SIG_DFL;
      ::sigaction(SIGPIPE, &dfl, nullptr);
      if (!out.empty()) {
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) ::dup2(fd, STDOUT_FILENO), ::dup2(fd, STDERR_FILENO);
      }
      ::execve(resolved->c_str(), exec.argv.data(), exec.envp.data());
      ::_exit(127);
    }
    ::_exit(child < 0 ? 1 : 0);
  }
  int status = 0;
  const pid_t r = wait_for(middle, status);
  // ECHILD: the host reaped the intermediate process itself; the child was started all the same.
  if (r == middle && exit_code_of(status) != 0)
    return "cannot start " + program + ": no process could be made";
  return std::nullopt;
}

common::Result<ChildProcess, std::string> ChildProcess::start(const ChildProcessOptions& options) {
  const std::string program = options.program.string();
  ExecVectors exec(options);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  if (options.output_file) {
    const std::string out = options.output_file->string();
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0644);
    ::posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  }
  // dup2 onto itself would leave close-on-exec set; the descriptor is expected not to be 3.
  if (options.pass_descriptor >= 0 && options.pass_descriptor != 3)
    ::posix_spawn_file_actions_adddup2(&actions, options.pass_descriptor, 3);
  pid_t pid = -1;
  const int rc =
      options.search_path
          ? ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, exec.argv.data(), exec.envp.data())
          : ::posix_spawn(&pid, program.c_str(), &actions, nullptr, exec.argv.data(), exec.envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return "cannot start " + program + ": " + std::strerror(rc);
  return ChildProcess(pid);
}

void ChildProcess::end() noexcept {
  if (id_ <= 0 || exit_code_) return;
  request_stop();
  wait();
}

std::optional<int> ChildProcess::poll() noexcept {
  if (exit_code_ || id_ <= 0) return exit_code_;
  int status = 0;
  const pid_t r = ::waitpid(static_cast<pid_t>(id_), &status, WNOHANG);
  if (r == static_cast<pid_t>(id_)) exit_code_ = exit_code_of(status);
  return exit_code_;
}

int ChildProcess::wait() noexcept {
  if (exit_code_ || id_ <= 0) return exit_code_.value_or(-1);
  int status = 0;
  const pid_t r = wait_for(static_cast<pid_t>(id_), status);
  exit_code_ = r == static_cast<pid_t>(id_) ? exit_code_of(status) : -1;
  return *exit_code_;
}

void ChildProcess::request_stop() noexcept {
  if (id_ > 0 && !exit_code_) ::kill(static_cast<pid_t>(id_), SIGTERM);
}

std::optional<double> ChildProcess::cpu_seconds() const {
  if (id_ <= 0 || exit_code_) return std::nullopt;
  std::ifstream in("/proc/" + std::to_string(id_) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  // The command name (field 2) may hold spaces; the fields after its closing bracket are plain.
  const auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(close + 2));
  std::string skip;
  for (int field = 3; field < 14; ++field)
    fields >> skip;
  unsigned long long user = 0, system = 0;
  if (!(fields >> user >> system)) return std::nullopt;
  const long ticks = ::sysconf(_SC_CLK_TCK);
  if (ticks <= 0) return std::nullopt;
  return static_cast<double>(user + system) / static_cast<double>(ticks);
}

}  // namespace varnik::platform
