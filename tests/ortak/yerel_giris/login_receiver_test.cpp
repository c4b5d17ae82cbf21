#include "ortak/yerel_giris/login_receiver.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

namespace varnik::ortak::yerel_giris {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

const std::string kState = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Short reads keep the no-answer cases quick; the rest is as in the product.
ReceiverTiming test_timing() {
  ReceiverTiming timing;
  timing.read_timeout = 1s;
  return timing;
}

std::uint16_t start(const ReceiverTiming& timing = test_timing()) {
  auto started = start_login_receiver(kState, 0, timing);
  EXPECT_TRUE(started.ok()) << (started.ok() ? "" : started.error().text);
  return started.ok() ? started.value() : 0;
}

tcp::endpoint loopback(std::uint16_t port) {
  return {asio::ip::address_v4::loopback(), port};
}

// A plain HTTP client: sends the bytes in parts (with a pause between them), ends its stream when
// asked, and returns everything the receiver sent before it closed.
std::string round_trip(std::uint16_t port, const std::vector<std::string>& parts, bool end_stream = true) {
  asio::io_context io;
  tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect(loopback(port), ec);
  if (ec) return "connect failed: " + ec.message();
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) std::this_thread::sleep_for(50ms);
    asio::write(socket, asio::buffer(parts[i]), ec);
  }
  if (end_stream) socket.shutdown(tcp::socket::shutdown_send, ec);
  std::string answer;
  asio::read(socket, asio::dynamic_buffer(answer), ec);
  return answer;
}

std::string round_trip(std::uint16_t port, const std::string& request) {
  return round_trip(port, std::vector<std::string>{request});
}

bool accepts_connections(std::uint16_t port) {
  asio::io_context io;
  tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect(loopback(port), ec);
  return !ec;
}

// Polls until the receiver has closed its listener, for up to two seconds.
bool closes_within_two_seconds(std::uint16_t port) {
  for (int i = 0; i < 40; ++i) {
    if (!accepts_connections(port)) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

struct Answer {
  std::string status_line, head, body;
};

Answer split(const std::string& raw) {
  const auto head_end = raw.find("\r\n\r\n");
  if (head_end == std::string::npos) return {raw, raw, {}};
  return {raw.substr(0, raw.find("\r\n")), raw.substr(0, head_end + 4), raw.substr(head_end + 4)};
}

std::string get(const std::string& target, const std::string& headers = {}) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n";
}

const std::string kCrossOrigin =
    "Access-Control-Allow-Origin: *\r\nAccess-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
    "Access-Control-Allow-Headers: X-Varnik-Durum, Content-Type\r\nAccess-Control-Allow-Private-Network: "
    "true\r\n";

TEST(LoginReceiver, SignInOverLoopback) {
  const auto port = start();
  ASSERT_NE(port, 0);
  const std::string form = "durum=" + kState + "&idToken=a+b%2Bc%+1%4";
  const std::string post =
      "POST /giris HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
      "application/x-www-form-urlencoded\r\nContent-Length: " +
      std::to_string(form.size()) + "\r\n\r\n";
  struct Case {
    std::string name;
    std::vector<std::string> request;
    std::string status_line, body;
  } cases[] = {
      {"options, any path", {"OPTIONS /x/y HTTP/1.1\r\n\r\n"}, "HTTP/1.1 204 No Content", ""},
      {"probe", {get("/durum")}, "HTTP/1.1 204 No Content", ""},
      {"result without state", {get("/sonuc")}, "HTTP/1.1 403 Forbidden", "{}"},
      {"result, wrong state",
       {get("/sonuc", "X-Varnik-Durum: " + kState.substr(1) + "0\r\n")},
       "HTTP/1.1 403 Forbidden",
       "{}"},
      {"result, state in other case",
       {get("/sonuc", "X-Varnik-Durum: 0123456789ABCDEF" + kState.substr(16) + "\r\n")},
       "HTTP/1.1 403 Forbidden",
       "{}"},
      {"result, too early",
       {get("/sonuc", "x-varnik-durum: " + kState + "\r\n")},
       "HTTP/1.1 204 No Content",
       ""},
      {"slash after", {get("/sonuc/", "X-Varnik-Durum: " + kState + "\r\n")}, "HTTP/1.1 404 Not Found", ""},
      {"lower-case method", {"get /durum HTTP/1.1\r\n\r\n"}, "HTTP/1.1 404 Not Found", ""},
      {"sign-in, wrong state",
       {"POST /giris HTTP/1.1\r\nContent-Length: 20\r\n\r\ndurum=x&idToken=evil"},
       "HTTP/1.1 403 Forbidden",
       result_page("Giriş eşleşmedi",
                   "Bu giriş isteği bu uygulamaya ait değil. "
                   "Uygulamadan yeniden dene.")},
      {"sign-in, head and body apart",
       {post, form},
       "HTTP/1.1 200 OK",
       result_page("Giriş tamamlandı", "Varnik'ya dönebilirsin. Bu sekmeyi kapatabilirsin.")},
      {"result, wrong state after the post",
       {get("/sonuc", "X-Varnik-Durum: nope\r\n")},
       "HTTP/1.1 403 Forbidden",
       "{}"},
      {"result with query",
       {get("/sonuc?n=1", "X-Varnik-Durum: " + kState + "\r\n")},
       "HTTP/1.1 200 OK",
       "{\"idToken\":\"a b+c\\u0001%4\",\"accessToken\":\"\"}"},
  };
  for (const auto& c : cases) {
    const auto answer = split(round_trip(port, c.request));
    EXPECT_EQ(answer.status_line, c.status_line) << c.name;
    EXPECT_EQ(answer.body, c.body) << c.name;
    EXPECT_NE(answer.head.find("Content-Length: " + std::to_string(c.body.size()) + "\r\n"),
              std::string::npos)
        << c.name;
  }
  EXPECT_TRUE(closes_within_two_seconds(port));
  // The port is free again: a new receiver can take it.
  auto again = start_login_receiver(kState, port, test_timing());
  ASSERT_TRUE(again.ok()) << again.error().text;
  EXPECT_EQ(again.value(), port);
  EXPECT_EQ(split(round_trip(port, get("/durum"))).status_line, "HTTP/1.1 204 No Content");
}

TEST(LoginReceiver, PreflightAndProbeHeads) {
  const auto port = start();
  const std::string expected =
      "HTTP/1.1 204 No Content\r\nContent-Type: text/plain\r\nContent-Length: 0\r\n"
      "Cache-Control: no-store\r\nConnection: close\r\n" +
      kCrossOrigin + "\r\n";
  EXPECT_EQ(round_trip(port, get("/durum")), expected);
  EXPECT_EQ(round_trip(port, "OPTIONS /sonuc HTTP/1.1\r\nAccess-Control-Request-Method: GET\r\n\r\n"),
            expected);
  const auto refused = split(round_trip(port, get("/sonuc")));
  EXPECT_NE(refused.head.find("Content-Type: application/json\r\n"), std::string::npos);
  EXPECT_NE(refused.head.find(kCrossOrigin), std::string::npos);
  const auto missing = split(round_trip(port, get("/nowhere")));
  EXPECT_EQ(missing.head,
            "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 0\r\n"
            "Cache-Control: no-store\r\nConnection: close\r\n\r\n");
}

// Requests that get no answer at all; after each the receiver still serves the next connection.
TEST(LoginReceiver, UnreadableRequestsGetNoAnswer) {
  ReceiverTiming timing = test_timing();
  timing.read_timeout = 200ms;
  const auto port = start(timing);
  struct Case {
    std::string name;
    std::vector<std::string> parts;
    bool end_stream;
  } cases[] = {
      {"no blank line", {"GET /durum HTTP/1.1\r\nHost: 127.0.0.1\r\n"}, true},
      {"head over 64 KiB", {"GET /durum HTTP/1.1\r\nX: " + std::string(80000, 'a') + "\r\n\r\n"}, true},
      {"no path", {"GET\r\n\r\n"}, true},
      {"too slow", {"GET /durum HTTP/1.1\r\n"}, false},
      {"nothing", {}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(round_trip(port, c.parts, c.end_stream), "") << c.name;
    EXPECT_EQ(split(round_trip(port, get("/durum"))).status_line, "HTTP/1.1 204 No Content") << c.name;
  }
}

TEST(LoginReceiver, EndsWhenItsLifetimeHasPassed) {
  ReceiverTiming timing = test_timing();
  timing.lifetime = 300ms;
  const auto port = start(timing);
  EXPECT_EQ(split(round_trip(port, get("/durum"))).status_line, "HTTP/1.1 204 No Content");
  std::this_thread::sleep_for(400ms);
  EXPECT_TRUE(closes_within_two_seconds(port));
}

TEST(LoginReceiver, StartErrors) {
  const auto short_state = start_login_receiver(std::string(31, 'a'), 0);
  ASSERT_FALSE(short_state.ok());
  EXPECT_EQ(short_state.error().kind, StartErrorKind::InvalidInput);
  EXPECT_EQ(short_state.error().text, "durum degeri cok kisa");

  asio::io_context io;
  tcp::acceptor taken(io, loopback(0));
  const auto in_use = start_login_receiver(kState, taken.local_endpoint().port());
  ASSERT_FALSE(in_use.ok());
  EXPECT_EQ(in_use.error().kind, StartErrorKind::Socket);
  EXPECT_FALSE(in_use.error().text.empty());

  ReceiverTiming brief = test_timing();
  brief.lifetime = 100ms;
  const auto shortest = start_login_receiver(std::string(32, 'a'), 0, brief);
  EXPECT_TRUE(shortest.ok());
}

}  // namespace
}  // namespace varnik::ortak::yerel_giris
