#include "ortak/yerel_giris/login_receiver.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>
#endif

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "ortak/yerel_giris/link_handoff.hpp"
#include "ortak/yerel_giris/request_router.hpp"
#include "platform/tcp_listener.hpp"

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

// Port 0 lets the system pick a free port, which the receiver reports back. On failure the test is
// marked failed and 0 comes back, which a caller can check with ASSERT_NE.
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
  // Just a failed connect is reported. Errors of write and read are dropped, because a receiver
  // that closes early causes them too; an empty answer then means that it closed without replying.
  asio::io_context io;
  tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect(loopback(port), ec);
  if (ec) return "connect failed: " + ec.message();
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) std::this_thread::sleep_for(50ms);
    asio::write(socket, asio::buffer(parts[i]), ec);
  }
  // Closes the sending side alone, so the receiver sees the end of the request while its answer
  // can still come back.
  if (end_stream) socket.shutdown(tcp::socket::shutdown_send, ec);
  std::string answer;
  asio::read(socket, asio::dynamic_buffer(answer), ec);
  return answer;
}

std::string round_trip(std::uint16_t port, const std::string& request) {
  return round_trip(port, std::vector<std::string>{request});
}

// The system can complete a connect as soon as a listener exists, before anyone accepts it, so a
// refusal points to a closed listener. The receiver sees such a try as a connection that closes
// without sending.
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

// The head keeps its closing blank line, so head plus body is the raw answer again. Without a
// blank line the whole text counts as status line and head, which makes the mismatch readable when
// a comparison fails.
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
    "Access-Control-Allow-Headers: X-Varnik-Durum, X-Varnik-Sinama, Content-Type\r\n"
    "Access-Control-Allow-Private-Network: true\r\n";

TEST(LoginReceiver, SignInOverLoopback) {
  const auto port = start();
  ASSERT_NE(port, 0);
  // The token decodes to "a b+c", byte 1 and "%4": the plus is a space, %2B a plus, %+1 byte 1,
  // and the incomplete %4 stays. The last case below expects exactly this, with byte 1 written as
  // a JSON escape.
  const std::string form = "durum=" + kState + "&idToken=a+b%2Bc%+1%4";
  const std::string post =
      "POST /giris HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
      "application/x-www-form-urlencoded\r\nContent-Length: " +
      std::to_string(form.size()) + "\r\n\r\n";
  // The cases share one receiver, so their order counts. A correct state before the sign-in gets
  // 204, as no token is there yet, and the refused post must not stop the right one that follows.
  // The next correct /sonuc request takes the token and ends the receiver, so it has to be last. A
  // wrong state just before it must neither get the token nor end the receiver. The header name
  // matches in lower case too, but the state itself must match in case.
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
    // size() counts bytes, as Content-Length must: the result pages hold letters that take two
    // bytes in UTF-8.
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
  // A refusal carries the cross-origin headers too; without them the browser would hide the 403
  // from the page's script.
  const auto refused = split(round_trip(port, get("/sonuc")));
  EXPECT_NE(refused.head.find("Content-Type: application/json\r\n"), std::string::npos);
  EXPECT_NE(refused.head.find(kCrossOrigin), std::string::npos);
  // The page's probe with a challenge: the proof (HMAC-SHA-256 under the state, computed apart from
  // this code) in a header the page's script may read.
  EXPECT_EQ(round_trip(port, get("/durum", "X-Varnik-Sinama: 00112233445566778899aabbccddeeff\r\n")),
            "HTTP/1.1 204 No Content\r\nContent-Type: text/plain\r\nContent-Length: 0\r\n"
            "Cache-Control: no-store\r\nConnection: close\r\n" +
                kCrossOrigin +
                "X-Varnik-Kanit: 030ffc11ec49be148af4e692ad06ac01633f5fcae141bab99873e78ab06db975\r\n"
                "Access-Control-Expose-Headers: X-Varnik-Kanit\r\n\r\n");
  // An unknown path gets no cross-origin headers, so its head ends right after Connection.
  const auto missing = split(round_trip(port, get("/nowhere")));
  EXPECT_EQ(missing.head,
            "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 0\r\n"
            "Cache-Control: no-store\r\nConnection: close\r\n\r\n");
}

// Requests that get no answer at all; after each the receiver still serves the next connection.
TEST(LoginReceiver, UnreadableRequestsGetNoAnswer) {
  ReceiverTiming timing = test_timing();
  // The case that keeps its stream open without finishing the head ends through this timeout
  // alone, so it sets how long the test waits.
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
  // 31 characters are one too few: the receiver started below with 32 is accepted.
  const auto short_state = start_login_receiver(std::string(31, 'a'), 0);
  ASSERT_FALSE(short_state.ok());
  EXPECT_EQ(short_state.error().kind, StartErrorKind::InvalidInput);
  EXPECT_EQ(short_state.error().text, "durum degeri cok kisa");

  asio::io_context io;
  // This acceptor keeps its port for as long as it lives, so the receiver's attempt to listen on
  // the same one must fail.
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

// A connection that has sent part of a request and goes on sending. Closed when it goes.
class HeldConnection {
 public:
  HeldConnection(std::uint16_t port, const std::string& first_part) : socket_(io_) {
    boost::system::error_code ec;
    socket_.connect(loopback(port), ec);
    EXPECT_FALSE(ec) << ec.message();
    if (!first_part.empty()) send(first_part);
  }

  void send(const std::string& part) {
    boost::system::error_code ec;
    asio::write(socket_, asio::buffer(part), ec);
  }

  // Everything the receiver sends until it closes the connection.
  std::string rest() {
    boost::system::error_code ec;
    std::string answer;
    asio::read(socket_, asio::dynamic_buffer(answer), ec);
    return answer;
  }

  std::uint16_t local_port() const { return socket_.local_endpoint().port(); }

 private:
  asio::io_context io_;
  tcp::socket socket_;
};

// Reads are allowed to wait long here, so that a receiver serving one connection at a time would
// hold every other client until the slow one is done.
ReceiverTiming patient_timing() {
  ReceiverTiming timing;
  timing.read_timeout = 30s;
  timing.request_limit = 60s;
  return timing;
}

TEST(LoginReceiver, SlowClientDoesNotHoldUpProbes) {
  const auto port = start(patient_timing());
  HeldConnection trickler(port, "GET /durum HTTP/1.1\r\n");
  // Cuts the head inside a header name, so the receiver has to keep the bytes and go on reading
  // from there.
  trickler.send("H");
  // The page's probe and poll are answered while the trickler is still in the middle of its head...
  EXPECT_EQ(split(round_trip(port, get("/durum"))).status_line, "HTTP/1.1 204 No Content");
  EXPECT_EQ(split(round_trip(port, get("/sonuc", "X-Varnik-Durum: " + kState + "\r\n"))).status_line,
            "HTTP/1.1 204 No Content");
  // ...and the trickler, still connected all along, is answered once it has finished.
  trickler.send("ost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(split(trickler.rest()).status_line, "HTTP/1.1 204 No Content");
}

// Beyond the bound a newcomer takes the place of the oldest client still in the middle of its head,
// which is closed unanswered; the other slow ones are still served.
TEST(LoginReceiver, ConnectionsBeyondTheBoundPushOutTheOldestSlowOne) {
  const auto port = start(patient_timing());
  std::vector<std::unique_ptr<HeldConnection>> held;
  for (std::size_t i = 0; i < kMaxConnections; ++i)
    held.push_back(std::make_unique<HeldConnection>(port, "GET /durum HTTP/1.1\r\n"));
  EXPECT_EQ(split(round_trip(port, get("/durum"))).status_line, "HTTP/1.1 204 No Content");
  EXPECT_EQ(held.front()->rest(), "");
  held.back()->send("\r\n");
  EXPECT_EQ(split(held.back()->rest()).status_line, "HTTP/1.1 204 No Content");
}

// Many clients that never finish their heads, renewing as they lose their places: every probe of
// the page is answered all the same.
TEST(LoginReceiver, FiftySlowClientsHoldUpNoProbe) {
  const auto port = start(patient_timing());
  std::vector<std::unique_ptr<HeldConnection>> slow;
  for (int i = 0; i < 50; ++i)
    slow.push_back(std::make_unique<HeldConnection>(port, "GET /durum HTTP/1.1\r\nX: "));
  int answered = 0;
  for (int probe = 0; probe < 20; ++probe) {
    for (int i = 0; i < 5; ++i)  // renewing
      slow[static_cast<std::size_t>((probe * 5 + i) % 50)] =
          std::make_unique<HeldConnection>(port, "GET /durum HTTP/1.1\r\nX: ");
    if (split(round_trip(port, get("/durum"))).status_line == "HTTP/1.1 204 No Content") ++answered;
  }
  EXPECT_EQ(answered, 20);
}

// A head must be whole within its own short limit, however patient the reads may be.
TEST(LoginReceiver, AHeadNotFinishedInTimeIsClosedUnanswered) {
  auto timing = patient_timing();
  timing.head_limit = 200ms;
  const auto port = start(timing);
  HeldConnection slow(port, "GET /durum HTTP/1.1\r\n");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(slow.rest(), "");
  EXPECT_LT(std::chrono::steady_clock::now() - started, timing.read_timeout / 2);
}

// The one-time link to the browser's sign-in page: only for a program of our own user, only once,
// only with the code that was handed out.
TEST(LoginReceiver, LinkRedirectsOnceToOurOwnUser) {
  LinkHandoff handoff(kState);
  const std::string link = "https://a.example/?masaustu_giris=1#giris=5.x";
  EXPECT_FALSE(handoff.offer(kState.substr(1) + "0", link));
  EXPECT_FALSE(handoff.offer(kState, "https://a.example/\r\nSet-Cookie: x"));
  const auto code = handoff.offer(kState, link);
  ASSERT_TRUE(code);
  EXPECT_EQ(code->size(), 2 * kLinkCodeBytes);
  ReceiverRequest request{"GET", "/ac/" + *code, {}, {}};
  const struct {
    const char* what;
    ReceiverRequest request;
    bool same_user;
    std::uint16_t status;
  } cases[] = {
      {"another path", {"GET", "/durum", {}, {}}, true, 0},
      {"a POST", {"POST", "/ac/" + *code, {}, {}}, true, 0},
      {"another user", request, false, 404},
      {"another code", {"GET", "/ac/" + std::string(code->size(), '0'), {}, {}}, true, 404},
      {"ours", request, true, 302},
      {"ours again", request, true, 404},
  };
  for (const auto& c : cases) {
    const auto response = route_link_request(c.request, handoff, c.same_user);
    EXPECT_EQ(response ? response->status : 0, c.status) << c.what;
    EXPECT_EQ(response && response->location ? *response->location : "", c.status == 302 ? link : "")
        << c.what;
  }
}

// Over loopback: the link is handed to the receiver of its port and state, and a program of ours
// (this test) is sent on to it; an ended receiver takes no link.
TEST(LoginReceiver, LinkIsHandedToTheReceiverOfItsPort) {
#if defined(_WIN32)
  // The emulator the Windows tests run under does not tell which process owns a connection, so
  // the hand-off (rightly) answers nobody there.
  GTEST_SKIP() << "needs the system to name a connection's owner";
#endif
  ReceiverTiming timing = test_timing();
  timing.lifetime = 300ms;
  const auto port = start(timing);
  const std::string link = "https://a.example/#giris=" + std::to_string(port) + "." + kState;
  EXPECT_FALSE(hand_over_link(port, std::string(64, 'f'), link));
  const auto address = hand_over_link(port, kState, link);
  ASSERT_TRUE(address);
  const std::string prefix = "http://127.0.0.1:" + std::to_string(port) + "/ac/";
  ASSERT_TRUE(address->starts_with(prefix)) << *address;
  const auto answer = split(round_trip(port, get(address->substr(prefix.size() - 4))));
  EXPECT_EQ(answer.status_line, "HTTP/1.1 302 Found");
  EXPECT_NE(answer.head.find("\r\nLocation: " + link + "\r\n"), std::string::npos) << answer.head;
  EXPECT_TRUE(closes_within_two_seconds(port));
  EXPECT_FALSE(hand_over_link(port, kState, link));
}

#if defined(__linux__)
struct OpenSocket {
  int fd;
  bool listening;
  std::uint16_t local_port, peer_port;
};

// The TCP sockets this process holds on IPv4.
std::vector<OpenSocket> open_sockets() {
  std::vector<OpenSocket> found;
  // Descriptors that are no sockets, the one that reads this folder among them, fail getsockname
  // and are skipped below.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_in local{}, peer{};
    socklen_t size = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0 || local.sin_family != AF_INET)
      continue;
    int listening = 0;
    socklen_t flag_size = sizeof listening;
    ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &flag_size);
    size = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0) peer.sin_port = 0;
    found.push_back({fd, listening != 0, ntohs(local.sin_port), ntohs(peer.sin_port)});
  }
  return found;
}

bool close_on_exec(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  // fcntl gives -1 for a bad descriptor, a value in which the flag's bit is set too, so the sign
  // is checked first.
  return flags >= 0 && (flags & FD_CLOEXEC) != 0;
}

TEST(LoginReceiver, SocketsAreCloseOnExec) {
  const auto port = start(patient_timing());
  HeldConnection client(port, "GET /durum HTTP/1.1\r\n");
  // Connections are accepted in order: once a later one is answered, the held one has been accepted.
  ASSERT_EQ(split(round_trip(port, get("/durum"))).status_line, "HTTP/1.1 204 No Content");
  int listeners = 0, accepted = 0;
  // The test's own client socket is in this process as well, but its local port is another one, so
  // the first check skips it. The probe's accepted connection may still be open; comparing the
  // peer port singles out the held one.
  for (const auto& socket : open_sockets()) {
    if (socket.local_port != port) continue;
    if (socket.listening) {
      ++listeners;
      EXPECT_TRUE(close_on_exec(socket.fd)) << "listener";
    } else if (socket.peer_port == client.local_port()) {
      ++accepted;
      EXPECT_TRUE(close_on_exec(socket.fd)) << "accepted connection";
    }
  }
  EXPECT_EQ(listeners, 1);
  EXPECT_EQ(accepted, 1);
}
#endif

// Accepts that fail `failures` times with `error` before the real ones; every line logged is kept.
struct FailingAccepts {
  std::mutex mutex;
  std::vector<std::string> lines;  // under mutex
  // Failures still to come. It goes on falling below zero once real accepts start.
  std::atomic<int> left{0};
  boost::system::error_code error;

  static ReceiverHooks hooks(const std::shared_ptr<FailingAccepts>& accepts) {
    ReceiverHooks hooks;
    hooks.log = [accepts](std::string_view line) {
      std::lock_guard guard(accepts->mutex);
      accepts->lines.emplace_back(line);
    };
    hooks.accept = [accepts](tcp::acceptor& listener, tcp::socket& socket) {
      if (accepts->left.fetch_sub(1) > 0) return accepts->error;
      return platform::accept_waiting(listener, socket);
    };
    return hooks;
  }

  std::vector<std::string> logged() {
    std::lock_guard guard(mutex);
    return lines;
  }
};

TEST(LoginReceiver, PassingAcceptErrorsPauseAccepting) {
  namespace error = asio::error;
  const boost::system::error_code errors[] = {
      error::no_descriptors,
      boost::system::errc::make_error_code(boost::system::errc::too_many_files_open_in_system),
      error::no_buffer_space,
      error::no_memory,
      error::connection_aborted,
  };
  // With the limits set below, accept_pause gives 1, 2, 4, 4, 4 and 4 ms for six failures in a
  // row, 19 ms together. The client's connect can succeed meanwhile and wait in the listener's
  // queue.
  constexpr int kFailures = 6;
  for (const auto& failure : errors) {
    auto accepts = std::make_shared<FailingAccepts>();
    accepts->left = kFailures;
    accepts->error = failure;
    ReceiverTiming timing = test_timing();
    timing.accept_pause_min = 1ms;
    timing.accept_pause_max = 4ms;
    auto started = start_login_receiver(kState, 0, timing, FailingAccepts::hooks(accepts));
    ASSERT_TRUE(started.ok()) << started.error().text;
    // Every accept fails until the failures are used up, so an answer means accepting resumed.
    EXPECT_EQ(split(round_trip(started.value(), get("/durum"))).status_line, "HTTP/1.1 204 No Content")
        << failure.message();
    EXPECT_LE(accepts->left.load(), 0);
    const auto lines = accepts->logged();
    ASSERT_FALSE(lines.empty()) << failure.message();
    // At least one line and at most five for six failures: a run of errors must not fill the log.
    EXPECT_LT(lines.size(), static_cast<std::size_t>(kFailures)) << "throttled";
    EXPECT_NE(lines.front().find(failure.message()), std::string::npos) << lines.front();
  }
}

TEST(LoginReceiver, OtherAcceptErrorsEndTheReceiver) {
  auto accepts = std::make_shared<FailingAccepts>();
  // One failure is enough, and it is the only one: a receiver that tried again would accept the
  // next connection and stay open.
  accepts->left = 1;
  accepts->error = asio::error::bad_descriptor;
  auto started = start_login_receiver(kState, 0, test_timing(), FailingAccepts::hooks(accepts));
  ASSERT_TRUE(started.ok()) << started.error().text;
  EXPECT_TRUE(closes_within_two_seconds(started.value()));
  EXPECT_TRUE(accepts->logged().empty());
}

TEST(LoginReceiver, AcceptErrorKinds) {
  namespace error = asio::error;
  using boost::system::errc::make_error_code;
  // False covers success, the empty code, as well as lasting errors, so it does not by itself tell
  // that an accept failed.
  struct Case {
    boost::system::error_code error;
    bool transient;
  } cases[] = {
      {error::no_descriptors, true},
      {make_error_code(boost::system::errc::too_many_files_open_in_system), true},
      {error::no_buffer_space, true},
      {error::no_memory, true},
      {error::connection_aborted, true},
      {make_error_code(boost::system::errc::protocol_error), true},  // a pending connection's own
      {error::would_block, false},
      {error::bad_descriptor, false},
      {error::invalid_argument, false},
      {error::not_socket, false},
      {{}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_transient_accept_error(c.error), c.transient) << c.error.message();
}

// With the default limits the pause is 100 ms for the first failure and doubles from there: 4
// failures give 800, and 5 would give 1600 but are cut to 1000. Zero counts like one. The huge
// count must end at the maximum too, where a plain shift or multiplication would overflow.
TEST(LoginReceiver, AcceptPauseDoublesUpToTheMaximum) {
  const ReceiverTiming timing;
  struct Case {
    unsigned failures;
    std::chrono::milliseconds pause;
  } cases[] = {
      {0, 100ms}, {1, 100ms},  {2, 200ms},  {3, 400ms},
      {4, 800ms}, {5, 1000ms}, {6, 1000ms}, {4000000000u, 1000ms},
  };
  for (const auto& c : cases)
    EXPECT_EQ(accept_pause(c.failures, timing), c.pause) << c.failures;
}

}  // namespace
}  // namespace varnik::ortak::yerel_giris
