#include "platform/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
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

// glibc 2.34 and later close everything above the given descriptors in the spawned child itself.
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
#define VARNIK_SPAWN_CLOSEFROM 1
#endif

// A SIGKILLed child is gone at once unless the kernel holds it (a hung file system); past this it
// is left unreaped rather than hold up the thread stopping it.
constexpr std::chrono::milliseconds kKillWait{2000};

// waitpid for `pid`, again when a signal interrupts it.
pid_t wait_pid(pid_t pid, int& status, int flags) noexcept {
  pid_t r;
  do {
    r = ::waitpid(pid, &status, flags);
  } while (r < 0 && errno == EINTR);
  return r;
}

// The descriptor numbers a started child could have open: closing up to here closes them all.
int descriptor_limit() noexcept {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      limit.rlim_cur > (1u << 20))
    return 1 << 20;
  return static_cast<int>(limit.rlim_cur);
}

// Closes every descriptor from `first` up, in a child between fork and exec: async-signal-safe
// calls only, `limit` found before the fork.
void close_from(int first, int limit) noexcept {
#if defined(SYS_close_range)
  if (::syscall(SYS_close_range, static_cast<unsigned>(first), ~0U, 0U) == 0) return;
#endif
  for (int fd = first; fd < limit; ++fd)
    ::close(fd);
}

// A pidfd for a child just started: it names that process until closed, so that no signal meant
// for it can reach another process given its number after it was reaped (by the host's own SIGCHLD
// handling, say). -1 where the system has none; close-on-exec as every pidfd.
int open_pidfd(pid_t pid) noexcept {
#if defined(SYS_pidfd_open)
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0U));
#else
  (void)pid;
  return -1;
#endif
}

// Signals a child that this process has not reaped: through its pidfd when there is one.
void signal_child(pid_t pid, int pidfd, int signal) noexcept {
#if defined(SYS_pidfd_send_signal)
  if (pidfd >= 0) {
    ::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0U);
    return;
  }
#endif
  ::kill(pid, signal);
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
  const int pass = options.pass_descriptor;
  const int limit = descriptor_limit();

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
      // dup2 onto itself would leave close-on-exec set.
      if (pass == 3) ::fcntl(3, F_SETFD, 0);
      if (pass >= 0 && pass != 3) ::dup2(pass, 3);
      close_from(pass >= 0 ? 4 : 3, limit);
      ::execve(resolved->c_str(), exec.argv.data(), exec.envp.data());
      ::_exit(127);
    }
    ::_exit(child < 0 ? 1 : 0);
  }
  int status = 0;
  const pid_t r = wait_pid(middle, status, 0);
  // ECHILD: the host reaped the intermediate process itself; the child was started all the same.
  if (r == middle && exit_code_of(status) != 0)
    return "cannot start " + program + ": no process could be made";
  return std::nullopt;
}

common::Result<ChildProcess, std::string> ChildProcess::start(const ChildProcessOptions& options) {
  const std::string program = options.program.string();
  ExecVectors exec(options);
  // dup2 onto itself would leave close-on-exec set: a descriptor already at 3 goes through a copy.
  int pass = options.pass_descriptor;
  int pass_copy = -1;
  if (pass == 3 && (pass = pass_copy = ::fcntl(3, F_DUPFD_CLOEXEC, 4)) < 0)
    return "cannot start " + program + ": " + std::strerror(errno);
  // The child starts with nothing blocked and with default handling of the signals that end it or
  // a writer, whatever the host's thread blocks or ignores: else a stop request could not reach it.
  posix_spawnattr_t attributes;
  ::posix_spawnattr_init(&attributes);
  sigset_t none, defaults;
  ::sigemptyset(&none);
  ::sigemptyset(&defaults);
  for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGPIPE})
    ::sigaddset(&defaults, signal);
  ::posix_spawnattr_setsigmask(&attributes, &none);
  ::posix_spawnattr_setsigdefault(&attributes, &defaults);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  if (options.output_file) {
    const std::string out = options.output_file->string();
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0644);
    ::posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  }
  if (pass >= 0) ::posix_spawn_file_actions_adddup2(&actions, pass, 3);
  const int first_closed = pass >= 0 ? 4 : 3;
#if defined(VARNIK_SPAWN_CLOSEFROM)
  ::posix_spawn_file_actions_addclosefrom_np(&actions, first_closed);
#else
  // Every descriptor open now is closed in the child (an error closing one that has been closed
  // meanwhile is ignored); one another thread opens from here on must be close-on-exec.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    const int fd = std::atoi(entry.path().filename().c_str());
    if (fd >= first_closed) ::posix_spawn_file_actions_addclose(&actions, fd);
  }
#endif
  pid_t pid = -1;
  const int rc =
      options.search_path
          ? ::posix_spawnp(&pid, program.c_str(), &actions, &attributes, exec.argv.data(), exec.envp.data())
          : ::posix_spawn(&pid, program.c_str(), &actions, &attributes, exec.argv.data(), exec.envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attributes);
  if (pass_copy >= 0) ::close(pass_copy);
  if (rc != 0) return "cannot start " + program + ": " + std::strerror(rc);
  return ChildProcess(pid, open_pidfd(pid));
}

void ChildProcess::end() noexcept {
  if (id_ > 0 && !exit_code_) stop(kStopGrace);
  if (watch_ >= 0) ::close(static_cast<int>(std::exchange(watch_, -1)));
}

std::optional<int> ChildProcess::poll() noexcept {
  if (exit_code_ || id_ <= 0) return exit_code_;
  int status = 0;
  const pid_t r = wait_pid(static_cast<pid_t>(id_), status, WNOHANG);
  if (r == static_cast<pid_t>(id_)) exit_code_ = exit_code_of(status);
  // Reaped by someone else (the host's own SIGCHLD handling): ended, with its code unknown.
  if (r < 0 && errno == ECHILD) exit_code_ = -1;
  return exit_code_;
}

int ChildProcess::wait() noexcept {
  if (exit_code_ || id_ <= 0) return exit_code_.value_or(-1);
  int status = 0;
  const pid_t r = wait_pid(static_cast<pid_t>(id_), status, 0);
  exit_code_ = r == static_cast<pid_t>(id_) ? exit_code_of(status) : -1;
  return *exit_code_;
}

std::optional<int> ChildProcess::wait_for(std::chrono::milliseconds timeout) noexcept {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (const auto code = poll(); code || id_ <= 0) return code;
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return std::nullopt;
    if (watch_ >= 0) {
      // A pidfd turns readable when its process ends.
      pollfd p{static_cast<int>(watch_), POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
    } else {
      const timespec pause{0, std::min<long>(static_cast<long>(left), 10) * 1'000'000};
      ::nanosleep(&pause, nullptr);
    }
  }
}

int ChildProcess::stop(std::chrono::milliseconds grace) noexcept {
  if (id_ <= 0) return exit_code_.value_or(-1);
  request_stop();
  if (const auto code = wait_for(grace)) return *code;
  if (!poll()) signal_child(static_cast<pid_t>(id_), static_cast<int>(watch_), SIGKILL);
  return wait_for(kKillWait).value_or(-1);
}

void ChildProcess::request_stop() noexcept {
  // Only a child known not to be reaped yet is signalled: once reaped, its number may name another.
  if (id_ > 0 && !poll()) signal_child(static_cast<pid_t>(id_), static_cast<int>(watch_), SIGTERM);
}

std::optional<double> ChildProcess::cpu_seconds() const {
  if (id_ <= 0 || exit_code_) return std::nullopt;
  const std::string stat = "/proc/" + std::to_string(id_) + "/stat";
  const int fd = ::open(stat.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string line(4096, '\0');
  const ssize_t n = ::read(fd, line.data(), line.size());
  ::close(fd);
  if (n <= 0) return std::nullopt;
  line.resize(static_cast<std::size_t>(n));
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
