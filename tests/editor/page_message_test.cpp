#include "editor/page_message.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <unistd.h>
#endif

#include "editor/external_url.hpp"
#include "editor/service_host.hpp"
#include "support/opener_standin.hpp"
#include "support/process_log.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace varnik::editor {
namespace {

const std::string kHost(kServiceWebHost);
// Has 64 characters, the size that the masked text reports as "64 bayt". Its first 31 make a state
// one character too short.
const std::string kState = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Records what a message does instead of doing it.
struct Recorder {
  std::vector<std::string> lines;
  std::vector<std::string> opened;
  std::vector<std::pair<std::string, std::uint16_t>> receivers;

  PageActions actions() {
    return {[this](std::string_view line) { lines.emplace_back(line); },
            [this](const std::string& url) { opened.push_back(url); },
            [this](std::string state,
                   std::uint16_t port) -> common::Result<std::uint16_t, ortak::yerel_giris::StartError> {
              receivers.emplace_back(state, port);
              if (state.size() < 32) return ortak::yerel_giris::StartError{{}, "durum degeri cok kisa"};
              return port;
            },
            // A receiver for kState runs on port 50000 only.
            [](std::uint16_t port, std::string_view state, std::string) -> std::optional<std::string> {
              if (port != 50000 || state != kState) return std::nullopt;
              return "http://127.0.0.1:50000/ac/c0de";
            }};
  }
};

// The port goes in without quotes, so a caller can pass other JSON text, such as 5e4 or a quoted
// "50000", to try a wrong type.
std::string sign_in(const std::string& state, const std::string& port) {
  return R"({"type":"yerel_giris","durum":")" + state + R"(","port":)" + port + "}";
}

std::string link(const std::string& port, const std::string& state) {
  return "https://" + kHost + "/?masaustu_giris=1#giris=" + port + "." + state;
}

const std::string kNoReceiver = "open_url reddedildi: giris baglantisinin dinleyicisi yok";

TEST(PageMessage, ActsOnOpenUrlAndSignInOnly) {
  const std::string allowed = "https://" + kHost + "/vst-eklentisi/";
  const struct {
    std::string text;
    std::vector<std::string> lines_after_console;
    std::vector<std::string> opened;
    std::vector<std::uint16_t> receiver_ports;
  } cases[] = {
      {"not json", {}, {}, {}},
      {R"({"type":"log","message":"hi {\"a\":1}"})", {}, {}, {}},
      {R"({"type":"warn"})", {}, {}, {}},
      {R"(["open_url"])", {}, {}, {}},
      {R"({"url":")" + allowed + R"("})", {}, {}, {}},
      {R"({"type":"open_url","url":")" + allowed + R"("})",
       {"Launching browser to open URL: " + allowed},
       {allowed},
       {}},
      {R"({"type":"open_url","url":")" + allowed + R"(?a=1&b=2"})",
       {"open_url reddedildi: izin verilmeyen adres"},
       {},
       {}},
      {R"({"type":"open_url","url":7})", {}, {}, {}},
      {R"({"type":"open_url","url":")" + allowed + R"(","durum":")" + kState + R"(","port":50000})",
       {"Launching browser to open URL: " + allowed},
       {allowed},
       {}},
      // A sign-in link goes to its receiver, and the browser is sent there instead; without a
      // receiver for its port and state it is not opened at all.
      {R"({"type":"open_url","url":")" + link("50000", kState) + R"("})",
       {"Launching browser to open URL: http://127.0.0.1:50000/ac/c0de"},
       {"http://127.0.0.1:50000/ac/c0de"},
       {}},
      {R"({"type":"open_url","url":")" + link("50001", kState) + R"("})", {kNoReceiver}, {}, {}},
      {R"({"type":"open_url","url":")" + link("50000", kState.substr(1) + "0") + R"("})",
       {kNoReceiver},
       {},
       {}},
      {R"({"type":"open_url","url":")" + link("5x000", kState) + R"("})", {kNoReceiver}, {}, {}},
      {R"({"type":"open_url","url":")" + link("650000", kState) + R"("})", {kNoReceiver}, {}, {}},
      {R"({"type":"open_url","url":")" + allowed + R"(#giris=50000"})", {kNoReceiver}, {}, {}},
      {sign_in(kState, "50000"), {"yerel giris dinleyicisi: 50000"}, {}, {50000}},
      {sign_in(kState, "1024"), {"yerel giris dinleyicisi: 1024"}, {}, {1024}},
      {sign_in(kState, "65535"), {"yerel giris dinleyicisi: 65535"}, {}, {65535}},
      {sign_in(kState, "1023"), {}, {}, {}},
      {sign_in(kState, "65536"), {}, {}, {}},
      {sign_in(kState, "-50000"), {}, {}, {}},
      {sign_in(kState, "50000.5"), {}, {}, {}},
      {sign_in(kState, "5e4"), {}, {}, {}},
      {sign_in(kState, "\"50000\""), {}, {}, {}},
      {sign_in(kState.substr(0, 31), "50000"), {"yerel giris acilamadi: durum degeri cok kisa"}, {}, {50000}},
      {R"({"type":"yerel_giris","port":50000})",
       {"yerel giris acilamadi: durum degeri cok kisa"},
       {},
       {50000}},
  };
  for (const auto& c : cases) {
    Recorder r;
    handle_page_message(c.text, r.actions());
    ASSERT_FALSE(r.lines.empty());
    EXPECT_EQ(r.lines.front(), console_line(c.text));
    EXPECT_EQ(std::vector<std::string>(r.lines.begin() + 1, r.lines.end()), c.lines_after_console) << c.text;
    EXPECT_EQ(r.opened, c.opened) << c.text;
    std::vector<std::uint16_t> ports;
    for (const auto& [state, port] : r.receivers)
      ports.push_back(port);
    EXPECT_EQ(ports, c.receiver_ports) << c.text;
  }
}

TEST(PageMessage, ConsoleLineIsRawExceptForTheSignInState) {
  const std::string log = R"({"type":"log","message":"hello {\"a\":1}"})";
  EXPECT_EQ(console_line(log), "[CONSOLE] " + log);
  // Text that does not parse passes through unchanged, including a byte that is not valid UTF-8.
  EXPECT_EQ(console_line("{broken \xff"), "[CONSOLE] {broken \xff");

  const std::string line = console_line(sign_in(kState, "50000"));
  // Eight characters are enough to search for: the state repeats every 16, so a long piece from
  // further in would contain them too.
  EXPECT_EQ(line.find(kState.substr(0, 8)), std::string::npos) << line;
  EXPECT_NE(line.find("[gizli, 64 bayt]"), std::string::npos) << line;
  EXPECT_NE(line.find("50000"), std::string::npos) << line;

  // A repeated member is read as its last value; the earlier one is not shown either.
  const std::string twice = R"({"type":"yerel_giris","durum":")" + kState + R"(","durum":"x","port":50000})";
  EXPECT_EQ(console_line(twice).find(kState.substr(0, 8)), std::string::npos);

  // The sign-in link the page opens carries the same state in its fragment.
  const std::string link = "https://" + kHost + "/?masaustu_giris=1#giris=50000." + kState;
  const std::string open = console_line(R"({"type":"open_url","url":")" + link + R"("})");
  EXPECT_EQ(open.find(kState.substr(0, 8)), std::string::npos) << open;
  // Only the part after the dot is masked; the port before it stays readable.
  EXPECT_NE(open.find("#giris=50000.[gizli, 64 bayt]"), std::string::npos) << open;
  EXPECT_TRUE(is_allowed_external_url(link));
}

std::uint16_t free_port() {
  boost::asio::io_context io;
  // Binding to port 0 lets the system pick a port, and the acceptor closes on return so that the
  // receiver can bind it.
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::address_v4::loopback(), 0});
  return acceptor.local_endpoint().port();
}

// What a plain HTTP client gets for a GET of `target` on loopback `port`.
std::string http_get(std::uint16_t port, const std::string& target) {
  namespace asio = boost::asio;
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect({asio::ip::address_v4::loopback(), port}, ec);
  if (ec) return {};
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  asio::write(socket, asio::buffer(request), ec);
  std::string answer;
  asio::read(socket, asio::dynamic_buffer(answer), ec);
  return answer;
}

// The real log, browser opener and receiver: the receiver listens on the page's port, the opener
// gets the receiver's one-time address instead of the sign-in link, that address redirects once to
// the link, and the state appears nowhere in the log or on the opener's command line.
TEST(PageMessage, SystemActionsStartTheReceiverAndOpenItsAddress) {
  test::OpenerStandIn opener;
  const test::LogMark mark;
  const auto number = free_port();
  const auto port = std::to_string(number);
  const std::string sign_in_link = link(port, kState);
  handle_page_message(sign_in(kState, port));
  handle_page_message(R"({"type":"open_url","url":")" + sign_in_link + R"("})");
  handle_page_message(sign_in(kState.substr(0, 31), port));

  const auto arguments = opener.arguments();
  ASSERT_TRUE(arguments);
  ASSERT_EQ(arguments->size(), 1u);
  const std::string address = arguments->front();
  const std::string prefix = "http://127.0.0.1:" + port + "/ac/";
  ASSERT_TRUE(address.starts_with(prefix)) << address;
  EXPECT_EQ(address.find(kState.substr(0, 16)), std::string::npos) << address;
  const auto target = address.substr(prefix.size() - 4);

  const auto lines = mark.lines();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[1], "[LIB] yerel giris dinleyicisi: " + port);
  EXPECT_EQ(lines[3], "[LIB] Launching browser to open URL: " + address);
  EXPECT_EQ(lines[5], "[LIB] yerel giris acilamadi: durum degeri cok kisa");
  for (const auto& line : lines)
    EXPECT_EQ(line.find(kState.substr(0, 31)), std::string::npos) << line;

  // The browser (a program of ours) is sent on to the link, once.
  const auto redirect = http_get(number, target);
  EXPECT_TRUE(redirect.starts_with("HTTP/1.1 302 Found\r\n")) << redirect;
  EXPECT_NE(redirect.find("\r\nLocation: " + sign_in_link + "\r\n"), std::string::npos) << redirect;
  EXPECT_TRUE(http_get(number, target).starts_with("HTTP/1.1 404 Not Found\r\n"));
}

#if defined(__linux__)
// A second user of the computer, made for one test (as root) and removed again.
class OtherUser {
 public:
  OtherUser() : name_("varnik-yabanci-" + std::to_string(::getpid())) {
    made_ = std::system(("useradd -M -N -r -s /usr/sbin/nologin " + name_ + " >/dev/null 2>&1").c_str()) == 0;
  }
  ~OtherUser() {
    if (made_) (void)std::system(("userdel " + name_ + " >/dev/null 2>&1").c_str());
  }
  OtherUser(const OtherUser&) = delete;
  OtherUser& operator=(const OtherUser&) = delete;

  bool made() const { return made_; }

  // What the shell command `command` prints when run as this user (with no group of ours).
  std::string run(const std::string& command) const {
    const std::string line = "setpriv --reuid=" + name_ + " --regid=65534 --clear-groups -- /bin/bash -c '" +
                             command + "' 2>/dev/null";
    std::string out;
    if (FILE* pipe = ::popen(line.c_str(), "r")) {
      char chunk[4096];
      for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
        out.append(chunk, n);
      ::pclose(pipe);
    }
    return out;
  }

 private:
  std::string name_;
  bool made_ = false;
};

// Another user watching the process list while a sign-in runs sees the opener's command line but
// no state value in it, and the address it does see is no use to her: it redirects only for us.
TEST(PageMessage, AnotherUserLearnsNoSignInStateFromTheOpener) {
  if (::geteuid() != 0) GTEST_SKIP() << "a second user can only be made as root";
  const OtherUser other;
  if (!other.made()) GTEST_SKIP() << "useradd failed";
  // An opener that stays a while, as a browser's start does, so that its command line can be read.
  test::TempDir dir;
  const auto opener = dir.path() / "opener";
  std::ofstream(opener)
      << "#!/bin/sh\nprintf '%s' \"$1\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0.args\"\nsleep 3\n";
  std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all);
  test::ScopedEnv env;
  env.set(platform::kUrlOpenerVariable, opener.string());

  const auto number = free_port();
  const auto port = std::to_string(number);
  handle_page_message(sign_in(kState, port));
  handle_page_message(R"({"type":"open_url","url":")" + link(port, kState) + R"("})");
  std::string address;
  for (int i = 0; i < 500 && address.empty(); ++i) {
    std::ifstream in(dir.path() / "opener.args");
    std::getline(in, address);
    if (address.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(address.empty());

  const std::string seen = other.run("cat /proc/[0-9]*/cmdline | tr \"\\000\" \"\\n\"");
  EXPECT_NE(seen.find(address), std::string::npos) << "the opener was not seen at all";
  EXPECT_EQ(seen.find(kState.substr(0, 16)), std::string::npos);

  const auto target = address.substr(address.find("/ac/"));
  const std::string request = "GET " + target + " HTTP/1.1\\r\\nHost: 127.0.0.1\\r\\n\\r\\n";
  const std::string theirs =
      other.run("exec 3<>/dev/tcp/127.0.0.1/" + port + " && printf \"" + request + "\" >&3 && cat <&3");
  EXPECT_TRUE(theirs.starts_with("HTTP/1.1 404 Not Found\r\n")) << theirs;
  EXPECT_EQ(theirs.find(kState.substr(0, 16)), std::string::npos) << theirs;
  // Her try used nothing up: our browser is still sent on.
  EXPECT_TRUE(http_get(number, target).starts_with("HTTP/1.1 302 Found\r\n"));
}
#endif

}  // namespace
}  // namespace varnik::editor
