#include "platform/child_process.hpp"
#include "platform/clock.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/random.hpp"
#include "platform/socket_address_text.hpp"
#include "platform/thread.hpp"
#include "platform/udp_socket.hpp"
#include "platform/web_address.hpp"

#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <sys/wait.h>
#endif

#include <array>
#include <chrono>
#include <fstream>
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

#if defined(_WIN32)
TEST(Environment, AppDataBaseDirectoryIsLocalAppDataElseTheTempFolder) {
  struct Case {
    std::optional<std::string> local_app_data;
    std::string expected;
  } cases[] = {
      {"C:\\Users\\u\\AppData\\Local", "C:\\Users\\u\\AppData\\Local"},
      {"", ""},  // set but empty: a relative base
      {std::nullopt, "C:\\Temp"},
  };
  for (const auto& c : cases) {
    test::ScopedEnv env;
    env.set("LOCALAPPDATA", c.local_app_data);
    EXPECT_EQ(app_data_base_directory().string(), c.expected);
  }
}
#else
TEST(Environment, AppDataBaseDirectoryFollowsTheFallbackChain) {
  struct Case {
    std::optional<std::string> local_app_data, xdg_state_home, home;
    std::string expected;
  } cases[] = {
      {"/la", "/xdg", "/home/u", "/la"},
      {"", "/xdg", "/home/u", ""},              // set but empty: a relative base
      {"\xFF\xFE", "/xdg", "/home/u", "/xdg"},  // not UTF-8: as if unset
      {std::nullopt, "/xdg", "/home/u", "/xdg"},
      {std::nullopt, "", "/home/u", "/home/u/.local/state"},
      {std::nullopt, std::nullopt, "/home/u", "/home/u/.local/state"},
      {std::nullopt, std::nullopt, std::nullopt, "/tmp"},
  };
  for (const auto& c : cases) {
    test::ScopedEnv env;
    env.set("LOCALAPPDATA", c.local_app_data).set("XDG_STATE_HOME", c.xdg_state_home).set("HOME", c.home);
    EXPECT_EQ(app_data_base_directory().string(), c.expected);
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
