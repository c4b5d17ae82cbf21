#include "platform/child_process.hpp"
#include "platform/clock.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#if !defined(_WIN32)
#include "platform/local_stream.hpp"
#endif
#include "platform/random.hpp"
#include "platform/socket_address_text.hpp"
#include "platform/thread.hpp"
#include "platform/udp_socket.hpp"
#include "platform/waiting_heads.hpp"
#include "platform/web_address.hpp"

#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <array>
#include <chrono>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "support/opener_standin.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace varnik::platform {
namespace {

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ParseSocketAddress, TakesDottedIpv4OrBracketedIpv6AndADecimalPort) {
  const struct {
    const char* text;
    const char* address;  // nullptr: rejected
  } cases[] = {
      {"127.0.0.1:7000", "127.0.0.1:7000"},
      {"192.0.2.1:65535", "192.0.2.1:65535"},
      {"192.0.2.1:08080", "192.0.2.1:8080"},
      {"[::1]:7000", "[::1]:7000"},
      {"[2001:DB8:0:0:0:0:0:A]:1", "[2001:db8::a]:1"},
      {"192.0.2.1:65536", nullptr},
      {"192.0.2.1", nullptr},
      {"192.0.2.1:", nullptr},
      {"192.0.2.1:+80", nullptr},
      {"192.0.2.1:80 ", nullptr},
      {" 192.0.2.1:80", nullptr},
      {"192.0.2.1:80:81", nullptr},
      {"192.000.2.1:80", nullptr},
      {"127.1:80", nullptr},
      {"relay.example:80", nullptr},
      {"::1:80", nullptr},
      {"[::1]80", nullptr},
      {"[::1]:", nullptr},
      {"[::1:80", nullptr},
      {"[]:80", nullptr},
      {"[fe80::1%1]:80", nullptr},
      {"[192.0.2.1]:80", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto address = parse_socket_address(c.text);
    if (!c.address) {
      EXPECT_FALSE(address);
      continue;
    }
    ASSERT_TRUE(address);
    EXPECT_EQ(to_text(*address), c.address);
  }
}

TEST(SplitHostPort, BracketsOrTheLastColonAndADecimalPortUpTo65535) {
  const struct {
    const char* text;
    const char* host;  // nullptr: refused
    std::uint16_t port;
    bool bracketed;
  } cases[] = {
      {"127.0.0.1:7000", "127.0.0.1", 7000, false},
      {"stun.example:3478", "stun.example", 3478, false},
      {"a:b:9", "a:b", 9, false},  // without brackets the last colon splits
      {"[::1]:0", "::1", 0, true},
      {"[]:5", "", 5, true},
      {":80", "", 80, false},
      {"host:065535", "host", 65535, false},
      {"host:65536", nullptr, 0, false},
      {"host:", nullptr, 0, false},
      {"host", nullptr, 0, false},
      {"host:+1", nullptr, 0, false},
      {"host:1 ", nullptr, 0, false},
      {"[::1]", nullptr, 0, false},
      {"[::1]x:80", nullptr, 0, false},
      {"[::1:80", nullptr, 0, false},
      {"", nullptr, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto split = split_host_port(c.text);
    if (!c.host) {
      EXPECT_FALSE(split);
      continue;
    }
    ASSERT_TRUE(split);
    EXPECT_EQ(split->host, c.host);
    EXPECT_EQ(split->port, c.port);
    EXPECT_EQ(split->bracketed, c.bracketed);
  }
}

// A receive returns when its time-out passes (Wine's sockets, for one, ignore SO_RCVTIMEO); a datagram
// longer than the buffer arrives cut to it.
TEST(UdpSocket, ReceiveTimesOutAndCutsALongDatagramToTheBuffer) {
  auto socket = UdpSocket::bind_ipv4(Ipv4Endpoint{{127, 0, 0, 1}, 0});
  ASSERT_TRUE(socket.ok()) << socket.error();
  const UdpSocket& s = socket.value();
  ASSERT_TRUE(s.set_read_timeout(std::chrono::milliseconds(50)));
  EXPECT_TRUE(s.read_timeout());  // as the system keeps it (Linux rounds to its tick)
  std::array<std::uint8_t, 4> buffer{};
  EXPECT_EQ(s.receive_from(buffer).status, ReceiveStatus::TimedOut);

  const auto self = s.local_address();
  ASSERT_TRUE(self);
  const std::array<std::uint8_t, 6> datagram{1, 2, 3, 4, 5, 6};
  ASSERT_TRUE(s.send_to(datagram, *self));
  const Received r = s.receive_from(buffer);
  ASSERT_EQ(r.status, ReceiveStatus::Ok) << r.error;
  EXPECT_EQ(r.size, buffer.size());
  EXPECT_EQ(buffer, (std::array<std::uint8_t, 4>{1, 2, 3, 4}));
  EXPECT_EQ(r.from, *self);
}

TEST(Clock, MonotonicNeverGoesBackAndWallClockIsAfter2020) {
  std::int64_t last = monotonic_micros();
  for (int i = 0; i < 1000; ++i) {
    const std::int64_t now = monotonic_micros();
    ASSERT_GE(now, last);
    last = now;
  }
  EXPECT_GT(wall_clock_millis(), std::int64_t{1'577'836'800'000});
}

// The fine wall clock is the same clock as the millisecond one, and does show what lies between
// two milliseconds.
TEST(Clock, WallClockInMicrosecondsKeepsTheSubMillisecondPart) {
  bool finer = false;
  for (int i = 0; i < 1000 && !finer; ++i) {
    const std::int64_t before = wall_clock_millis();
    const std::int64_t micros = wall_clock_micros();
    const std::int64_t after = wall_clock_millis();
    ASSERT_GE(micros / 1000, before);
    ASSERT_LE(micros / 1000, after);
    finer = micros % 1000 != 0;
  }
  EXPECT_TRUE(finer);
}

TEST(Thread, NamesAreSetAndShortenedToTheSystemLimit) {
  std::string seen;
  auto t = start_named_thread("varnik-akis-gonderici", [&] { seen = current_thread_name(); });
  t.join();
#if defined(_WIN32)
  EXPECT_EQ(seen, "varnik-akis-gonderici");  // Windows keeps whole names
#else
  EXPECT_EQ(seen, "varnik-akis-gon");
#endif

  auto u = start_named_thread("short", [&] { seen = current_thread_name(); });
  u.join();
  EXPECT_EQ(seen, "short");
}

TEST(Random, FillsWithFreshBytes) {
  std::array<std::uint8_t, 32> a{}, b{};
  ASSERT_TRUE(fill_random(a));
  ASSERT_TRUE(fill_random(b));
  EXPECT_NE(a, b);
  EXPECT_NE(a, decltype(a){});
}

std::optional<std::string> text_of(const std::optional<std::filesystem::path>& path) {
  return path ? std::optional(path->string()) : std::nullopt;
}

// No base at all rather than a shared folder such as the temporary one.
#if defined(_WIN32)
TEST(Environment, AppDataBaseDirectoryIsLocalAppDataElseNone) {
  struct Case {
    std::optional<std::string> local_app_data;
    std::optional<std::string> expected;
  } cases[] = {
      {"C:\\Users\\u\\AppData\\Local", "C:\\Users\\u\\AppData\\Local"},
      {"", ""},  // set but empty: a relative base
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    test::ScopedEnv env;
    env.set("LOCALAPPDATA", c.local_app_data);
    EXPECT_EQ(text_of(app_data_base_directory()), c.expected);
  }
}
#else
TEST(Environment, AppDataBaseDirectoryFollowsTheFallbackChainElseNone) {
  struct Case {
    std::optional<std::string> local_app_data, xdg_state_home, home;
    std::optional<std::string> expected;
  } cases[] = {
      {"/la", "/xdg", "/home/u", "/la"},
      {"", "/xdg", "/home/u", ""},              // set but empty: a relative base
      {"\xFF\xFE", "/xdg", "/home/u", "/xdg"},  // not UTF-8: as if unset
      {std::nullopt, "/xdg", "/home/u", "/xdg"},
      {std::nullopt, "", "/home/u", "/home/u/.local/state"},
      {std::nullopt, std::nullopt, "/home/u", "/home/u/.local/state"},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {std::nullopt, "", "", std::nullopt},
      {"\xFF", "\xFF", "\xFF", std::nullopt},
  };
  for (const auto& c : cases) {
    test::ScopedEnv env;
    env.set("LOCALAPPDATA", c.local_app_data).set("XDG_STATE_HOME", c.xdg_state_home).set("HOME", c.home);
    EXPECT_EQ(text_of(app_data_base_directory()), c.expected);
  }
}
#endif

TEST(Files, CreatesNestedDirectoriesAndAppends) {
  test::TempDir tmp;
  const auto dir = tmp.path() / "a" / "b";
  ASSERT_TRUE(make_directories(dir));
  ASSERT_TRUE(make_directories(dir));  // existing is fine
  EXPECT_TRUE(append_to_file(dir / "f", "one\n"));
  EXPECT_TRUE(append_to_file(dir / "f", "two\n"));
  EXPECT_EQ(read_file(dir / "f"), "one\ntwo\n");

  // Below a regular file nothing can be created or written, and nothing throws.
  EXPECT_FALSE(make_directories(dir / "f" / "sub"));
  EXPECT_FALSE(append_to_file(dir / "f" / "sub", "x"));
}

#if !defined(_WIN32)
// Appending never goes through a link or into anything but a plain file, and never waits for a
// reader of a FIFO.
TEST(Files, AppendRefusesLinksAndAnythingButAPlainFile) {
  namespace fs = std::filesystem;
  test::TempDir tmp;
  const auto target = tmp.path() / "target";
  std::ofstream(target) << "x";
  fs::create_symlink(target, tmp.path() / "link");
  fs::create_symlink(tmp.path() / "missing", tmp.path() / "dangling");
  ASSERT_EQ(::mkfifo((tmp.path() / "fifo").c_str(), 0600), 0);
  for (const char* name : {"link", "dangling", "fifo"}) {
    EXPECT_FALSE(append_to_file(tmp.path() / name, "appended")) << name;
  }
  EXPECT_EQ(read_file(target), "x");
  EXPECT_FALSE(fs::exists(tmp.path() / "missing"));
  ASSERT_TRUE(append_to_file(tmp.path() / "new", "y"));
  EXPECT_EQ(fs::status(tmp.path() / "new").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}
#endif

TEST(Files, APrivateFileIsMadeOnceAndNeverOverwritten) {
  test::TempDir tmp;
  const auto file = tmp.path() / "secret";
  std::string error;
  EXPECT_EQ(create_private_file(file, "first\n", error), PrivateFileResult::Created) << error;
  EXPECT_EQ(create_private_file(file, "second\n", error), PrivateFileResult::AlreadyExists);
  EXPECT_EQ(read_file(file), "first\n");
#ifndef _WIN32
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
#endif
  // Where nothing can be made: a failure with its reason, and no file.
  EXPECT_EQ(create_private_file(file / "below", "x", error), PrivateFileResult::Failed);
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(std::filesystem::exists(file / "below"));
}

TEST(Files, PrivateFoldersAreTheOwnersAloneAndNeverALink) {
  test::TempDir tmp;
  std::string error;
  const auto dir = tmp.path() / "a" / "b";
  ASSERT_TRUE(make_private_directories(dir, error)) << error;
  ASSERT_TRUE(make_private_directories(dir, error)) << error;  // existing is fine
#ifndef _WIN32
  namespace fs = std::filesystem;
  EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(tmp.path() / "a").permissions() & fs::perms::all, fs::perms::owner_all);
  // A folder of ours left open to others is closed; a link in its place is refused.
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all);
  ASSERT_TRUE(make_private_directories(dir, error)) << error;
  EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
  fs::create_directory_symlink(dir, tmp.path() / "link");
  EXPECT_FALSE(make_private_directories(tmp.path() / "link", error));
  EXPECT_NE(error.find("not a folder"), std::string::npos) << error;
#endif
  ASSERT_TRUE(append_to_file(dir / "f", "x"));
  EXPECT_FALSE(make_private_directories(dir / "f", error));
  EXPECT_FALSE(make_private_directories(dir / "f" / "sub", error));
}

// Connections waiting for their heads: beyond the bound the one that waited longest is pushed out;
// a place given back (left or destroyed) is free again and is never pushed out.
TEST(WaitingHeads, TheLongestWaitingIsPushedOutBeyondTheBound) {
  const auto heads = std::make_shared<WaitingHeads>(2);
  std::vector<int> pushed;
  auto first = WaitingHeads::enter(heads, [&] { pushed.push_back(1); });
  auto second = WaitingHeads::enter(heads, [&] { pushed.push_back(2); });
  EXPECT_EQ(pushed, std::vector<int>{});
  auto third = WaitingHeads::enter(heads, [&] { pushed.push_back(3); });
  EXPECT_EQ(pushed, std::vector<int>{1});
  second.leave();
  EXPECT_EQ(heads->size(), 1u);
  {
    const auto fourth = WaitingHeads::enter(heads, [&] { pushed.push_back(4); });
  }
  auto fifth = WaitingHeads::enter(heads, [&] { pushed.push_back(5); });
  EXPECT_EQ(pushed, std::vector<int>{1});
  auto sixth = WaitingHeads::enter(heads, [&] { pushed.push_back(6); });
  EXPECT_EQ(pushed, (std::vector<int>{1, 3}));
  first.leave();  // already pushed out: nothing happens
  EXPECT_EQ(heads->size(), 2u);
}

TEST(ChildProcess, RunsWithChangedEnvironmentAndReportsExitCodes) {
  test::TempDir dir;
  const auto out = dir.path() / "out.txt";
  ChildProcessOptions options;
#if defined(_WIN32)
  options.program = VARNIK_STANDIN_PROGRAM;
  options.arguments = {"env", "VARNIK_CHILD_TEST", "3"};
#else
  options.program = "sh";
  options.search_path = true;
  options.arguments = {"-c", "echo \"[$VARNIK_CHILD_TEST]\"; exit 3"};
#endif
  options.environment = {{"VARNIK_CHILD_TEST", "a b"}};
  options.output_file = out;
  auto child = ChildProcess::start(options);
  ASSERT_TRUE(child.ok()) << child.error();
  EXPECT_EQ(child.value().wait(), 3);
  EXPECT_EQ(child.value().poll(), 3);
#if defined(_WIN32)
  EXPECT_EQ(read_file(out), "[a b]\r\n");  // text output ends lines the Windows way
#else
  EXPECT_EQ(read_file(out), "[a b]\n");
#endif
  EXPECT_FALSE(child.value().cpu_seconds());

  ChildProcessOptions missing_options;
  missing_options.program = dir.path() / "no-such-program";
  const auto missing = ChildProcess::start(missing_options);
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("no-such-program"), std::string::npos);
}

TEST(ChildProcess, StopRequestEndsARunningChild) {
  ChildProcessOptions options;
#if defined(_WIN32)
  // A program of ours that watches for stop requests, and ends cleanly on one.
  test::TempDir dir;
  const auto out = dir.path() / "out.txt";
  options.program = VARNIK_STANDIN_PROGRAM;
  options.arguments = {"wait-stop"};
  options.output_file = out;
  constexpr int kStoppedCode = 0;
#else
  options.program = "sleep";
  options.arguments = {"30"};
  options.search_path = true;
  constexpr int kStoppedCode = 128 + 15;  // SIGTERM
#endif
  auto child = ChildProcess::start(options);
  ASSERT_TRUE(child.ok()) << child.error();
  EXPECT_FALSE(child.value().poll());
  const auto cpu = child.value().cpu_seconds();
  ASSERT_TRUE(cpu);
  EXPECT_GE(*cpu, 0.0);
#if defined(_WIN32)
  // Asked only once it watches: before that, a stop request can only end it outright.
  for (int i = 0; i < 1000 && read_file(out).find("watching") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
#endif
  child.value().request_stop();
  EXPECT_EQ(child.value().wait(), kStoppedCode);
}

#if !defined(_WIN32)
// Waits (up to 30 s) until `file` ends with `last`; its text then.
std::string text_once_it_ends_with(const std::filesystem::path& file, const std::string& last) {
  std::string text;
  for (int i = 0; i < 3000; ++i) {
    text = read_file(file);
    if (text.ends_with(last)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return text;
}

// The descriptors open in this process now.
std::set<int> open_descriptors() {
  std::set<int> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    out.insert(std::stoi(entry.path().filename().string()));
  return out;
}

// A child, started or detached, sees its standard streams and the descriptor passed to it as 3,
// nothing else of this process's: not a descriptor left without close-on-exec, nor the passed one
// under its own number.
TEST(ChildProcess, InheritsOnlyItsStandardStreamsAndThePassedDescriptor) {
  test::TempDir dir;
  // Without close-on-exec, on purpose; numbered clear of 3, which a passed descriptor takes.
  const int opened = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int stray = ::fcntl(opened, F_DUPFD, 64);
  ::close(opened);
  ASSERT_GE(stray, 64);
  auto pair = LocalStream::pair();
  ASSERT_TRUE(pair.ok()) << pair.error();
  const int passed = pair.value().second.descriptor();
  std::set<int> standard{1, 2};  // the output file
  if (::fcntl(0, F_GETFD) != -1) standard.insert(0);
  auto with_three = standard;
  with_three.insert(3);

  const struct {
    const char* what;
    bool detached;
    int pass;
    std::set<int> expected;
  } cases[] = {
      {"started", false, -1, standard},
      {"started with a descriptor", false, passed, with_three},
      {"detached", true, -1, standard},
      {"detached with a descriptor", true, passed, with_three},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto out = dir.path() / ("fds-" + std::to_string(++n) + ".txt");
    ChildProcessOptions options;
    options.program = "/bin/sh";
    // The shell's own descriptors, listed by a child of it (the shell does not become `ls`, as
    // something follows); "end" tells the listing is whole.
    options.arguments = {"-c", "ls /proc/$$/fd; echo end"};
    options.output_file = out;
    options.pass_descriptor = c.pass;
    if (c.detached) {
      ASSERT_EQ(start_detached(options), std::nullopt);
    } else {
      auto child = ChildProcess::start(options);
      ASSERT_TRUE(child.ok()) << child.error();
      EXPECT_EQ(child.value().wait(), 0);
    }
    std::istringstream listed(text_once_it_ends_with(out, "end\n"));
    std::set<int> seen;
    for (std::string word; listed >> word && word != "end";)
      seen.insert(std::stoi(word));
    EXPECT_EQ(seen, c.expected) << "stray descriptor: " << stray << ", passed: " << passed;
  }
  ::close(stray);
}

// What the platform layer opens never reaches a program started by anyone else in the process.
TEST(Descriptors, ThoseThePlatformLayerHoldsAreCloseOnExec) {
  const auto before = open_descriptors();
  auto udp = UdpSocket::bind_ipv4(Ipv4Endpoint{{127, 0, 0, 1}, 0});
  ASSERT_TRUE(udp.ok()) << udp.error();
  auto pair = LocalStream::pair();
  ASSERT_TRUE(pair.ok()) << pair.error();
  ChildProcessOptions options;
  options.program = "/bin/sleep";
  options.arguments = {"30"};
  auto child = ChildProcess::start(options);  // may hold a descriptor naming the child
  ASSERT_TRUE(child.ok()) << child.error();

  std::set<int> opened;
  for (const int fd : open_descriptors())
    if (!before.contains(fd) && ::fcntl(fd, F_GETFD) != -1) opened.insert(fd);
  EXPECT_GE(opened.size(), 3u);
  for (const int fd : opened)
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "descriptor " << fd;
  EXPECT_EQ(child.value().stop(), 128 + SIGTERM);
}

// A child deaf to stop requests is killed once the grace has passed, by `stop` and by the
// destructor alike, and reaped: nothing waits for it to end by itself.
TEST(ChildProcess, StoppingAChildThatIgnoresTheRequestKillsItAfterTheGrace) {
  using namespace std::chrono_literals;
  test::TempDir dir;
  const struct {
    const char* what;
    bool by_destructor;
  } cases[] = {{"stop", false}, {"destructor", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto out = dir.path() / (std::string(c.what) + ".txt");
    ChildProcessOptions options;
    options.program = "/bin/sh";
    options.arguments = {"-c", "trap '' TERM; echo $$; exec sleep 60"};
    options.output_file = out;
    auto child = ChildProcess::start(options);
    ASSERT_TRUE(child.ok()) << child.error();
    // Asked only once it ignores the request; before that, the request alone would end it.
    const std::string said = text_once_it_ends_with(out, "\n");
    ASSERT_FALSE(said.empty());
    const pid_t pid = std::stoi(said);

    const auto began = std::chrono::steady_clock::now();
    if (c.by_destructor) {
      std::optional<ChildProcess> owner(std::move(child.value()));
      owner.reset();
    } else {
      EXPECT_EQ(child.value().stop(200ms), 128 + SIGKILL);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - began, 20s) << "not bounded by the grace";
    EXPECT_EQ(::kill(pid, 0), -1) << "still there";
  }
}

// A host that ignores and blocks SIGTERM on its thread passes neither on: the stop request
// ends the child by itself, well before the grace runs out.
TEST(ChildProcess, StartsWithDefaultSignalHandlingWhateverTheHostsThreadDoes) {
  struct sigaction ignore {
  }, saved{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGTERM, &ignore, &saved), 0);
  sigset_t term, saved_mask;
  ::sigemptyset(&term);
  ::sigaddset(&term, SIGTERM);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &term, &saved_mask), 0);
  ChildProcessOptions options;
  options.program = "/bin/sleep";
  options.arguments = {"30"};
  auto child = ChildProcess::start(options);
  ::pthread_sigmask(SIG_SETMASK, &saved_mask, nullptr);
  ::sigaction(SIGTERM, &saved, nullptr);
  ASSERT_TRUE(child.ok()) << child.error();
  EXPECT_EQ(child.value().stop(std::chrono::seconds(60)), 128 + SIGTERM);
}

// Something else in the process (a host's own SIGCHLD handling) reaps the child first: it counts as
// ended, its code unknown, and stopping it neither signals its old number nor waits.
TEST(ChildProcess, AChildReapedByOthersCountsAsEnded) {
  ChildProcessOptions options;
  options.program = "/bin/sh";
  options.arguments = {"-c", "exit 5"};
  auto child = ChildProcess::start(options);
  ASSERT_TRUE(child.ok()) << child.error();
  int status = 0;
  ASSERT_GT(::waitpid(-1, &status, 0), 0);
  EXPECT_EQ(child.value().poll(), -1);
  EXPECT_EQ(child.value().stop(std::chrono::seconds(60)), -1);
  EXPECT_EQ(child.value().wait(), -1);
}
#endif

// The opener gets the address as its single argument, untouched by any shell, and nothing is left
// for this process to reap; an opener that cannot be found is reported.
TEST(WebAddress, OpenerGetsTheAddressAsOneArgumentAndLeavesNoChild) {
  test::OpenerStandIn opener;
  const std::string url = "https://example.test/a b;$(touch x)&c='d'";
  EXPECT_EQ(open_web_address(url), std::nullopt);
  EXPECT_EQ(opener.arguments(), std::vector<std::string>{url});
#if !defined(_WIN32)
  int status = 0;
  errno = 0;
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
#endif

  test::ScopedEnv env;
  env.set(kUrlOpenerVariable, "varnik-no-such-opener");
  const auto error = open_web_address(url);
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("varnik-no-such-opener"), std::string::npos);
}

}  // namespace
}  // namespace varnik::platform
