#include "editor/page_message.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <string>
#include <vector>

#include "editor/external_url.hpp"
#include "editor/service_host.hpp"
#include "support/opener_standin.hpp"
#include "support/process_log.hpp"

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

  // The callbacks capture this, so the Recorder must outlive the PageActions it returns.
  PageActions actions() {
    return {[this](std::string_view line) { lines.emplace_back(line); },
            [this](const std::string& url) { opened.push_back(url); },
            [this](std::string state,
                   std::uint16_t port) -> common::Result<std::uint16_t, ortak::yerel_giris::StartError> {
              // Recorded before the length check, so a refused start counts as asked for: the
              // 31-character state still leaves port 50000 in the list.
              receivers.emplace_back(state, port);
              if (state.size() < 32) return ortak::yerel_giris::StartError{{}, "durum degeri cok kisa"};
              return port;
            }};
  }
};

// The port goes in without quotes, so a caller can pass other JSON text, such as 5e4 or a quoted
// "50000", to try a wrong type.
std::string sign_in(const std::string& state, const std::string& port) {
  return R"({"type":"yerel_giris","durum":")" + state + R"(","port":)" + port + "}";
}

// A sign-in port must be written as an integer from 1024 to 65535: 1023, 65536, 50000.5 and 5e4
// are dropped with nothing after the console line. A refused address does get a line. An open_url
// message that also carries a state and a port opens its address but starts no receiver.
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
    // Stops the test on an empty list, since front() and begin() + 1 below need at least one line.
    ASSERT_FALSE(r.lines.empty());
    // The console line comes first for every row, even for text that is not JSON.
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

// The real log, browser opener and receiver: the opener gets the sign-in link as one argument,
// the receiver listens on the page's port, and the state appears nowhere in the log.
TEST(PageMessage, SystemActionsOpenTheLinkAndStartTheReceiver) {
  test::OpenerStandIn opener;
  const test::LogMark mark;
  const auto port = std::to_string(free_port());
  const std::string link = "https://" + kHost + "/?masaustu_giris=1#giris=" + port + "." + kState;
  handle_page_message(R"({"type":"open_url","url":")" + link + R"("})");
  handle_page_message(sign_in(kState, port));
  handle_page_message(sign_in(kState.substr(0, 31), port));

  EXPECT_EQ(opener.arguments(), std::vector<std::string>{link});
  const auto lines = mark.lines();
  // Three messages with two lines each: the console lines are at 0, 2 and 4, and the outcomes at
  // 1, 3 and 5.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[1], "[LIB] Launching browser to open URL: https://" + kHost +
                          "/?masaustu_giris=1#giris=" + port + ".[gizli, 64 bayt]");
  EXPECT_EQ(lines[3], "[LIB] yerel giris dinleyicisi: " + port);
  EXPECT_EQ(lines[5], "[LIB] yerel giris acilamadi: durum degeri cok kisa");
  // Searching for the first 31 characters covers both the full state and the shortened one of the
  // third message.
  for (const auto& line : lines)
    EXPECT_EQ(line.find(kState.substr(0, 31)), std::string::npos) << line;
}

}  // namespace
}  // namespace varnik::editor
