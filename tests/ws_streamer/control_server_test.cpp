#include "ws_streamer/control_server.hpp"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <boost/asio/write.hpp>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <numbers>
#include <thread>

#include "akis/ag/engine_state.hpp"
#include "platform/process_id.hpp"
#include "sifre/card_seal.hpp"
#include "support/net/engine_fixture.hpp"
#include "support/net/fake_peer.hpp"
#include "support/net/relay_standin.hpp"
#include "support/net/stun_responder.hpp"
#include "support/process_log.hpp"
#include "support/temp_dir.hpp"
#include "support/ws/garbage_clients.hpp"
#include "support/ws/ws_client.hpp"
#include "ws_streamer/connection_file.hpp"
#include "ws_streamer/handshake_policy.hpp"
#include "ws_streamer/json_fields.hpp"
#include "ws_streamer/protocol_keys.hpp"

namespace varnik::ws_streamer {
namespace {

using namespace std::chrono_literals;
using test::WsClient;
using test::WsMessage;

// A JSON text message of the given `type`.
bool is_text(const WsMessage& m, const std::string& type) {
  if (m.binary) return false;
  const nlohmann::json message = nlohmann::json::parse(m.bytes, nullptr, false);
  const std::string* found = string_field(message, key::kType);
  return found && *found == type;
}
bool is_level(const WsMessage& m) {
  return m.binary && m.bytes.size() == 4;
}

// Both taps written at four times a 48 kHz host's pace while it lives, so that a client that
// reads nothing soon fills its buffers.
class FastTaps {
 public:
  FastTaps(instance::TapRing& input, instance::TapRing& output)
      : thread_([this, &input, &output] {
          std::vector<float> block(4 * 2 * 480, 0.25f);
          while (!stop_.load()) {
            input.try_write(block.data(), block.size());
            output.try_write(block.data(), block.size());
            std::this_thread::sleep_for(10ms);
          }
        }) {}
  ~FastTaps() {
    stop_ = true;
    thread_.join();
  }
  FastTaps(const FastTaps&) = delete;
  FastTaps& operator=(const FastTaps&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class ControlServerTest : public ::testing::Test {
 protected:
  ControlServerTest() = default;

  // Cells with an engine (or none) and 48 kHz tap rings, as an initialized instance has them.
  instance::ControlHandles handles(bool with_engine) {
    instance::ControlHandles h;
    if (with_engine)
      h.engine_slot->engine = akis::ag::StreamEngine::start(nullptr, akis::ag::EngineSettings{}).value();
    input_tap_ = std::make_shared<instance::TapRing>(48000);
    output_tap_ = std::make_shared<instance::TapRing>(48000);
    h.input_tap_slot->consumer = input_tap_;
    h.input_tap_slot->sample_rate = 48000;
    h.output_tap_slot->consumer = output_tap_;
    h.output_tap_slot->sample_rate = 48000;
    return h;
  }

  std::size_t log_count(const std::string& text) const { return log_.count(text); }

  test::LogMark log_;
  std::shared_ptr<instance::TapRing> input_tap_, output_tap_;
};

TEST_F(ControlServerTest, TheHelloComesFirstWithAndWithoutAnEngine) {
  const auto bare = handles(false);
  bare.host_name->name = "Ardour 8.12";
  const auto server = start_control_server(bare);
  ASSERT_TRUE(server);
  const std::uint16_t port = server->port();
  ASSERT_NE(port, 0);
  auto c = WsClient::connect(port);
  ASSERT_TRUE(c);
  auto first = c->read();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->bytes, R"({"daw":"Ardour 8.12","port":0,"type":"local_udp_info"})");
  EXPECT_EQ(log_count("WebSocket server port " + std::to_string(port) + "'te basladi"), 1u);
  EXPECT_TRUE(test::eventually([&] { return log_count("Yeni WebSocket istemci baglandi.") == 1; }));

  const auto full = handles(true);
  const auto second = start_control_server(full);
  auto d = WsClient::connect(second->port());
  ASSERT_TRUE(d);
  first = d->read();
  ASSERT_TRUE(first);
  const auto engine = full.engine_slot->engine;
  EXPECT_EQ(first->bytes, R"({"aktarma":")" + engine->relay_id_text() + R"(","anahtar":")" +
                              engine->local_key_text() +
                              R"(","blok_us":0,"daw":"","esler_pcm":true,"local_ip":null,"port":)" +
                              std::to_string(engine->local_port()) +
                              R"(,"public_ip":null,"public_port":0,"tel":2,"type":"local_udp_info","uye":")" +
                              engine->participant_id_text() + R"(","yeni_kimlik":true})");
}

TEST_F(ControlServerTest, HandshakesFromOtherOriginsOrHostsAreRefused) {
  const auto h = handles(false);
  h.page_server_port->store(5000);  // the instance's page server, as the editor host records it
  const auto server = start_control_server(h);
  const std::uint16_t port = server->port();
  const std::string own = "127.0.0.1:" + std::to_string(port);
  struct Case {
    std::optional<std::string> origin, host;
    bool accepted;
  } cases[] = {
      {std::nullopt, own, true},
      {"varnik://localhost", own, true},
      {"http://varnik.localhost", own, true},
      {"https://example.com", own, false},
      {"null", own, false},
      {std::nullopt, "evil.example:" + std::to_string(port), false},
      {std::nullopt, "127.0.0.1:1", false},
      {std::nullopt, "[::1]:" + std::to_string(port), true},
      {"http://127.0.0.1:5000", own, true},
      {"http://127.0.0.1:5001", own, false},
  };
  for (const auto& c : cases) {
    int status = 0;
    auto client = WsClient::connect(port, c.origin, c.host, &status);
    EXPECT_EQ(client.has_value(), c.accepted) << c.origin.value_or("-") << " " << c.host.value_or("-");
    if (!c.accepted) {
      EXPECT_EQ(status, 403);
    }
  }
  // The first refusal is written; the others come within the second and are counted, not written.
  EXPECT_EQ(log_count("WebSocket baglantisi reddedildi: Origin https://example.com"), 1u);
}

// Any local program can connect to 127.0.0.1: only a handshake that carries the instance's access
// token is served, and the token is never written to the log.
TEST_F(ControlServerTest, OnlyAHandshakeWithTheAccessTokenIsServed) {
  const auto h = handles(true);
  const auto server = start_control_server(h);
  const std::uint16_t port = server->port();
  const std::string token = server->token();
  ASSERT_EQ(token.size(), kAccessTokenTextSize);
  EXPECT_NE(start_control_server(handles(false))->token(), token) << "every server has a token of its own";
  std::string other = token;
  other[10] = other[10] == 'A' ? 'B' : 'A';
  const struct {
    std::string target;
    bool accepted;
  } cases[] = {
      {"/?t=" + token, true},
      {"/?v=2&t=" + token, true},
      {"/", false},
      {"/?t=", false},
      {"/?t=" + other, false},
      {"/?t=" + token.substr(1), false},
      {"/?t=" + token + "x", false},
      {"/?T=" + token, false},
      {"/page?t=" + token, false},
      {"/?t=" + token + "&t=" + token, false},
  };
  for (const auto& c : cases) {
    int status = 0;
    auto client = WsClient::connect(port, std::nullopt, std::nullopt, &status, c.target);
    EXPECT_EQ(client.has_value(), c.accepted) << c.target;
    if (c.accepted) {
      EXPECT_TRUE(client->read_until([](const WsMessage& m) { return is_text(m, "local_udp_info"); }));
    } else {
      EXPECT_EQ(status, 403) << c.target;
    }
  }
  EXPECT_EQ(log_count("WebSocket baglantisi reddedildi: erisim anahtari yok"), 1u);  // the others throttled
  for (const auto& line : log_.lines())
    EXPECT_EQ(line.find(token.substr(0, 12)), std::string::npos) << line;
}

// Programs of the same user that start instances learn port and token from the connection file,
// which only that user can read, and which goes with the server.
TEST_F(ControlServerTest, TheConnectionFileIsTheOwnersAloneAndGoesWithTheServer) {
  auto server = start_control_server(handles(false));
  const std::uint16_t port = server->port();
  const auto folder = log::log_file_path().value().parent_path();
  const auto info = read_connection_file(folder, port);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->port, port);
  EXPECT_EQ(info->token, server->token());
  EXPECT_EQ(info->pid, platform::current_process_id());
  const auto file = connection_file_path(folder, port);
#if !defined(_WIN32)
  namespace fs = std::filesystem;
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(file.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
#endif
  server.reset();
  EXPECT_FALSE(std::filesystem::exists(file));
}

// Any local program can knock as often as it likes: every refused request adds at most a short line,
// and at most one a second.
TEST_F(ControlServerTest, RefusalsCannotFloodTheLog) {
  const auto h = handles(false);
  const auto server = start_control_server(h);
  const std::uint16_t port = server->port();
  const auto start = std::chrono::steady_clock::now();
  constexpr int kRefusals = 40;
  for (int i = 0; i < kRefusals; ++i) {
    int status = 0;
    EXPECT_FALSE(
        WsClient::connect(port, "https://" + std::string(12000, 'x') + ".example", std::nullopt, &status));
    EXPECT_EQ(status, 403);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::size_t written = 0;
  for (const auto& line : log_.lines()) {
    if (line.find("reddedildi") == std::string::npos) continue;
    ++written;
    EXPECT_LT(line.size(), 200u);
    EXPECT_NE(line.find("(12016 bayt)"), std::string::npos) << line;
  }
  EXPECT_GE(written, 1u);
  EXPECT_LE(written, static_cast<std::size_t>(seconds) + 1);
}

// Connections from anyone that never finish their handshake, renewing as they go, keep no page
// out: they wait in a few places of their own with a short deadline, and the page's handshake,
// sent at once, is read before it could lose its place.
TEST_F(ControlServerTest, IdleConnectionsKeepNoPageOut) {
  const auto h = handles(false);
  const auto server = start_control_server(h);
  const std::uint16_t port = server->port();
  boost::asio::io_context io;
  const boost::asio::ip::tcp::endpoint at{boost::asio::ip::make_address_v4("127.0.0.1"), port};
  std::vector<boost::asio::ip::tcp::socket> idle;
  const auto idle_connection = [&] {
    boost::asio::ip::tcp::socket socket(io);
    socket.connect(at);
    boost::asio::write(socket, boost::asio::buffer(std::string("GET / HTTP/1.1\r\n")));
    return socket;
  };
  for (int i = 0; i < 200; ++i)
    idle.push_back(idle_connection());
  int connected = 0;
  for (int page = 0; page < 20; ++page) {
    for (int i = 0; i < 10; ++i)  // renewing
      idle[static_cast<std::size_t>((page * 10 + i) % 200)] = idle_connection();
    auto client = WsClient::connect(port);
    if (client && client->read_until([](const WsMessage& m) { return is_text(m, "local_udp_info"); }))
      ++connected;
  }
  EXPECT_EQ(connected, 20);
}

// Sessions that showed the token are at most 32: the next is closed, and places come back as
// sessions end.
TEST_F(ControlServerTest, AtMost32SessionsWithTheToken) {
  const auto h = handles(false);
  const auto server = start_control_server(h);
  const std::uint16_t port = server->port();
  std::vector<WsClient> pages;
  for (int i = 0; i < 32; ++i) {
    auto page = WsClient::connect(port);
    ASSERT_TRUE(page) << i;
    ASSERT_TRUE(page->read_until([](const WsMessage& m) { return is_text(m, "local_udp_info"); })) << i;
    pages.push_back(std::move(*page));
  }
  auto extra = WsClient::connect(port);
  EXPECT_FALSE(extra && extra->read_until([](const WsMessage& m) { return is_text(m, "local_udp_info"); }))
      << "a 33rd session";
  EXPECT_TRUE(test::eventually([&] { return log_count(" oturum zaten acik.") == 1; }));
  pages.clear();
  EXPECT_TRUE(test::eventually([&] {
    auto page = WsClient::connect(port);
    return page && page->read_until([](const WsMessage& m) { return is_text(m, "local_udp_info"); });
  }));
}

#if !defined(_WIN32)
std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++n;
  return n;
}

// With every descriptor of the process in use, accepts fail; once some come back, the server
// accepts again instead of having shut down for good.
TEST_F(ControlServerTest, RunningOutOfDescriptorsPausesAcceptingUntilSomeComeBack) {
  const auto h = handles(false);
  const auto cell = instance::make_control_port();
  const auto server = start_control_server(h, cell);
  const std::uint16_t port = server->port();
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit tight = old;
  tight.rlim_cur = open_descriptors() + 24;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  std::vector<int> clients;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int i = 0; i < 64; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) break;
    clients.push_back(fd);
    ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
  // The server's accepts meet the limit now; give it a few of them.
  std::this_thread::sleep_for(500ms);
  for (const int fd : clients)
    ::close(fd);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
  EXPECT_TRUE(test::eventually([&] {
    auto page = WsClient::connect(port);
    return page && page->read_until([](const WsMessage& m) { return is_text(m, "local_udp_info"); });
  }));
  EXPECT_EQ(cell->load(), port);
  EXPECT_EQ(log_count("server kapandi"), 0u);
}

// Clients that turned the taps on, stopped reading and half-closed: each session ends, and with it
// its socket and everything queued for it, although its writer was stuck in a write.
TEST_F(ControlServerTest, ASessionThatEndsGivesBackItsSocket) {
  const auto h = handles(true);
  const auto server = start_control_server(h);
  const std::uint16_t port = server->port();
  const FastTaps taps(*input_tap_, *output_tap_);
  std::vector<WsClient> clients;
  for (int i = 0; i < 20; ++i) {
    auto c = WsClient::connect(port);
    ASSERT_TRUE(c);
    c->send_text(R"({"type":"pcm","acik":true})");
    c->send_text(R"({"type":"esler_pcm","acik":true})");
    clients.push_back(std::move(*c));
  }
  std::this_thread::sleep_for(2s);  // the taps fill every client's socket buffers
  const std::size_t with_sessions = open_descriptors();
  for (auto& c : clients)
    c.half_close();
  // The clients keep their sockets open; the server's 20 must go.
  EXPECT_TRUE(test::eventually([&] { return open_descriptors() <= with_sessions - clients.size(); }, 10.0))
      << open_descriptors() << " descriptors open, " << with_sessions << " with the sessions";
}
#endif

TEST_F(ControlServerTest, StoppingClosesSessionsAndListenerAndLetsGoOfTheCells) {
  const auto h = handles(true);
  const auto cell = instance::make_control_port();
  auto server = start_control_server(h, cell);
  const std::uint16_t port = server->port();
  EXPECT_EQ(cell->load(), port);
  auto page = WsClient::connect(port);
  ASSERT_TRUE(page && page->read_until([](const WsMessage& m) { return is_text(m, "local_udp_info"); }));

  server->stop();
  EXPECT_EQ(cell->load(), 0);
  EXPECT_TRUE(page->wait_closed());
  EXPECT_FALSE(WsClient::connect(port));
  EXPECT_EQ(h.client_connected.use_count(), 1) << "the server's tasks still hold the instance's cells";
  EXPECT_EQ(h.engine_slot.use_count(), 1);
  server.reset();  // a second stop logs nothing
  EXPECT_EQ(log_count("WebSocket server durduruldu."), 1u);
}

TEST_F(ControlServerTest, AnAcceptThatFailsForGoodShutsTheServerDownAsAStopDoes) {
  const auto h = handles(true);
  const auto cell = instance::make_control_port();
  auto server = start_control_server(h, cell);
  const std::uint16_t port = server->port();
  auto page = WsClient::connect(port);
  ASSERT_TRUE(page && page->read_until([](const WsMessage& m) { return is_text(m, "local_udp_info"); }));

  server->fail_next_accept_for_tests(EINVAL);
  EXPECT_FALSE(WsClient::connect(port));
  EXPECT_TRUE(test::eventually([&] { return cell->load() == 0; }));
  EXPECT_TRUE(page->wait_closed());
  EXPECT_FALSE(WsClient::connect(port));
  EXPECT_TRUE(test::eventually([&] { return h.client_connected.use_count() == 1; }));
  server.reset();
  EXPECT_EQ(log_count("WebSocket baglanti kabul edilemedi, server kapandi: "), 1u);
  EXPECT_EQ(log_count("WebSocket server durduruldu."), 0u);
}

// A client that reads nothing fills its socket buffers and then its queue; the others keep their
// status and taps, new pages still get their hello, and it is let go with one line.
TEST_F(ControlServerTest, AClientThatReadsNothingIsLetGoWithoutHoldingUpTheOthers) {
  const auto h = handles(true);
  const auto server = start_control_server(h);
  const std::uint16_t port = server->port();
  auto stalled = WsClient::connect(port);
  ASSERT_TRUE(stalled);
  stalled->send_text(R"({"type":"pcm","acik":true})");
  stalled->send_text(R"({"type":"esler_pcm","acik":true})");
  auto good = WsClient::connect(port);
  ASSERT_TRUE(good);

  // Both taps at four times a 48 kHz host's pace, so the stalled client's buffers fill soon.
  const FastTaps taps(*input_tap_, *output_tap_);
  const std::string let_go = "WebSocket istemci okumuyor";
  std::size_t levels_after = 0;
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (levels_after < 20 && std::chrono::steady_clock::now() < until) {
    const auto m = good->read(1500ms);
    ASSERT_TRUE(m) << "the reading page got nothing for 1.5 s";
    if (is_text(m.value(), "peer_level") && log_count(let_go) == 1) ++levels_after;
  }
  EXPECT_EQ(levels_after, 20u);
  auto late = WsClient::connect(port);
  ASSERT_TRUE(late);
  EXPECT_TRUE(late->read_until([](const WsMessage& m) { return is_text(m, "local_udp_info"); }));
  EXPECT_TRUE(stalled->wait_closed(30s));
  EXPECT_EQ(log_count(let_go), 1u);
}

// The flag is set with the page's queue in the list, so the status ticker never clears it under a
// connected page.
TEST_F(ControlServerTest, ClientConnectedHoldsForEveryConnectedPage) {
  const auto h = handles(false);
  const auto server = start_control_server(h);
  for (int i = 0; i < 30; ++i) {
    auto page = WsClient::connect(server->port());
    ASSERT_TRUE(page && page->read_until([](const WsMessage& m) { return is_text(m, "local_udp_info"); }));
    ASSERT_TRUE(page->read_until(is_level)) << "round " << i;
    EXPECT_TRUE(h.client_connected->load()) << "round " << i;
    page->close();
    ASSERT_TRUE(test::eventually([&] { return !h.client_connected->load(); }));
  }
}

// The session of one page reaches every other page, never its own, and every new page right after
// the hello; one too large is refused with a reply and leaves the session as it was.
// The engine starts before its addresses are known: a page that connected meanwhile is told them
// in a second hello when discovery has found them, and a page that connects later in its first.
TEST_F(ControlServerTest, APageIsToldTheAddressesDiscoveryFoundAfterItsHello) {
  test::StunResponder stun({{203, 0, 113, 7}, 4444});
  akis::ag::EngineSettings settings;
  settings.stun_servers = {{"127.0.0.1", 9}, {"127.0.0.1", stun.port()}};  // the first never answers
  instance::ControlHandles h = handles(false);
  h.engine_slot->engine = akis::ag::StreamEngine::start(nullptr, settings).value();
  const auto server = start_control_server(h);
  const auto is_hello = [](const WsMessage& m) { return is_text(m, "local_udp_info"); };
  const auto public_ip = [](const WsMessage& m) { return nlohmann::json::parse(m.bytes)["public_ip"]; };

  auto early = WsClient::connect(server->port());
  ASSERT_TRUE(early);
  const auto first = early->read();
  ASSERT_TRUE(first && is_hello(*first));
  EXPECT_EQ(public_ip(*first), nullptr);
  const auto again = early->read_until(is_hello, 5s);
  ASSERT_TRUE(again);
  EXPECT_EQ(public_ip(*again), "203.0.113.7");
  EXPECT_EQ(nlohmann::json::parse(again->bytes)["public_port"], 4444);

  auto late = WsClient::connect(server->port());
  ASSERT_TRUE(late);
  const auto hello = late->read();
  ASSERT_TRUE(hello && is_hello(*hello));
  EXPECT_EQ(public_ip(*hello), "203.0.113.7");
  EXPECT_FALSE(late->read_until(is_hello, 300ms)) << "told twice what it was told";
}

TEST_F(ControlServerTest, PagesShareTheInstancesSession) {
  test::TempDir dir;
  auto h = handles(false);
  h.session = std::make_shared<instance::SessionStore>(dir.path());
  const auto server = start_control_server(h);
  const auto is_session = [](const WsMessage& m) { return is_text(m, "oturum"); };
  const auto name_in = [](const WsMessage& m) {
    return nlohmann::json::parse(m.bytes)["oturum"]["acik"].value("ad", std::string());
  };
  const auto session_message = [](const std::string& name, std::size_t padding = 0) {
    return nlohmann::json{
        {"type", "oturum"},
        {"oturum", {{"acik", {{"ad", name}}}, {"gizli", {{"bilet", std::string(padding, 'a')}}}}}}
        .dump();
  };

  auto a = WsClient::connect(server->port());
  ASSERT_TRUE(a && a->read());
  auto second = a->read();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->bytes, R"({"oturum":null,"type":"oturum"})");
  ASSERT_TRUE(a->send_text(session_message("Ayse")));

  auto b = WsClient::connect(server->port());
  ASSERT_TRUE(b && b->read());
  second = b->read();
  ASSERT_TRUE(second && is_session(*second));
  EXPECT_EQ(name_in(*second), "Ayse");

  ASSERT_TRUE(b->send_text(session_message("Bora")));
  const auto changed = a->read_until(is_session);
  ASSERT_TRUE(changed);
  EXPECT_EQ(name_in(*changed), "Bora");
  EXPECT_FALSE(b->read_until(is_session, 300ms)) << "a page's own session came back to it";

  ASSERT_TRUE(a->send_text(session_message("Cem", instance::kMaxSessionMessageBytes)));
  const auto refused = a->read_until([](const WsMessage& m) { return is_text(m, "hata"); });
  ASSERT_TRUE(refused);
  const auto reply = nlohmann::json::parse(refused->bytes);
  EXPECT_EQ(reply["mesaj"], "oturum");
  EXPECT_NE(reply["neden"].get<std::string>().find("65536"), std::string::npos) << refused->bytes;
  EXPECT_TRUE(test::eventually([&] { return log_count("WebSocket oturum mesaji reddedildi") == 1; }));
  auto c = WsClient::connect(server->port());
  ASSERT_TRUE(c && c->read());
  second = c->read();
  ASSERT_TRUE(second);
  EXPECT_EQ(name_in(*second), "Bora");
}

TEST_F(ControlServerTest, ARoomGoesToTheEngineAndItsMembersToEveryPage) {
  const auto h = handles(true);
  const auto server = start_control_server(h);
  const auto engine = h.engine_slot->engine;
  const auto is_members = [](const WsMessage& m) { return is_text(m, "oda_uyeleri"); };
  auto a = WsClient::connect(server->port());
  ASSERT_TRUE(a && a->read());
  const nlohmann::json join{{"type", "oda"},   {"aktarici", "127.0.0.1:9"},
                            {"bilet", "abcd"}, {"oda", "BQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQU"},
                            {"ad", "Ayse"},    {"uye", "00112233aabbccdd"}};
  ASSERT_TRUE(a->send_text(join.dump()));
  ASSERT_TRUE(test::eventually([&] { return engine->room_setting().has_value(); }));
  const auto first = a->read_until(is_members);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->bytes, R"({"type":"oda_uyeleri","uyeler":[]})");

  // A member's card as the relay would hand it over: every page is told, one connecting later too.
  const auto room = *engine->room_setting();
  const sifre::RoomKeys keys = sifre::derive_room_keys(room.secret);
  const akis::wire::RelayId id{9, 9, 9, 9, 9, 9, 9, 9};
  const std::string card =
      R"({"ad":"Bora","aktarma":"0909090909090909","anahtar":")" + engine->local_key_text() + "\"}";
  const auto sealed =
      *sifre::seal_card(keys.card_key, keys.room_id, id, std::vector<std::uint8_t>(card.begin(), card.end()));
  {
    auto guard = engine->shared().room_lock.lock();
    engine->shared().room.on_card({0, 2, id, sealed}, 0);
  }
  const auto told = a->read_until(is_members);
  ASSERT_TRUE(told);
  EXPECT_EQ(told->bytes, R"({"type":"oda_uyeleri","uyeler":[)" + card + "]}");
  auto b = WsClient::connect(server->port());
  ASSERT_TRUE(b && b->read());
  const auto late = b->read_until(is_members);
  ASSERT_TRUE(late);
  EXPECT_EQ(late->bytes, told->bytes);

  // A room that is not one is refused, plainly and without the secret; the room stays.
  nlohmann::json bad = join;
  bad["aktarici"] = "nowhere";
  ASSERT_TRUE(a->send_text(bad.dump()));
  const auto refused = a->read_until([](const WsMessage& m) { return is_text(m, "hata"); });
  ASSERT_TRUE(refused);
  EXPECT_EQ(nlohmann::json::parse(refused->bytes)["mesaj"], "oda");
  EXPECT_TRUE(test::eventually([&] { return log_count("WebSocket oda mesaji reddedildi") == 1; }));
  EXPECT_TRUE(engine->room_setting().has_value());

  ASSERT_TRUE(b->send_text(R"({"type":"oda","oda":null})"));
  ASSERT_TRUE(test::eventually([&] { return !engine->room_setting().has_value(); }));
  const auto gone = a->read_until(is_members);
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->bytes, R"({"type":"oda_uyeleri","uyeler":[]})");
}

TEST_F(ControlServerTest, StatusFlowsToEveryClientAndClosedClientsAreRemoved) {
  const auto h = handles(true);
  const auto server = start_control_server(h);
  const std::uint16_t port = server->port();
  test::FakePeer peer;
  h.engine_slot->engine->add_or_update_peer(peer.spec("p"));
  auto a = WsClient::connect(port);
  auto b = WsClient::connect(port);
  ASSERT_TRUE(a && b);
  for (auto* c : {&*a, &*b}) {
    ASSERT_TRUE(c->read_until([](const WsMessage& m) { return is_text(m, "local_udp_info"); }));
    h.input_peak->store(0.75f);
    ASSERT_TRUE(c->read_until(is_level));
    ASSERT_TRUE(c->read_until([](const WsMessage& m) { return is_text(m, "peer_level"); }));
    const auto status = c->read_until([](const WsMessage& m) { return is_text(m, "udp_durum"); });
    ASSERT_TRUE(status);
    EXPECT_NE(status->bytes.find("\"kimlik\":\"p\""), std::string::npos);
  }
  EXPECT_TRUE(h.client_connected->load());
  a->close();
  b->close();
  ASSERT_TRUE(test::eventually([&] { return !h.client_connected->load(); }));
  // Comings and goings are logged at most once a second, the others counted in the next line.
  EXPECT_TRUE(test::eventually([&] { return log_count("WebSocket istemci baglantisi kesildi.") == 1; }));
}

// udp_durum rides on every 20th status tick, and only while there are peers.
TEST_F(ControlServerTest, UdpDurumComesEveryTwentiethTickAndOnlyWithPeers) {
  const auto h = handles(true);
  const auto server = start_control_server(h);
  auto page = WsClient::connect(server->port());
  ASSERT_TRUE(page);
  std::size_t levels = 0;
  while (levels < 45) {
    const auto m = page->read();
    ASSERT_TRUE(m);
    ASSERT_FALSE(is_text(*m, "udp_durum")) << "no peer, no udp_durum";
    levels += is_text(*m, "peer_level") ? 1u : 0u;
  }
  test::FakePeer peer;
  h.engine_slot->engine->add_or_update_peer(peer.spec("p"));
  for (int round = 0; round < 2; ++round) {
    levels = 0;
    for (;;) {
      const auto m = page->read();
      ASSERT_TRUE(m);
      levels += is_text(*m, "peer_level") ? 1u : 0u;
      if (is_text(*m, "udp_durum")) break;
    }
    if (round == 0) {
      EXPECT_LE(levels, 20u) << "the first one within 20 ticks";
    } else {
      EXPECT_EQ(levels, 20u);
    }
  }
}

// The mix settings reach the engine, a bad one is answered with hata, and every udp_durum tells
// what the mix did in the second before it.
TEST_F(ControlServerTest, MixSettingsGoToTheEngineAndTheStatusTellsWhatTheMixDid) {
  const auto h = handles(true);
  const auto server = start_control_server(h);
  const auto engine = h.engine_slot->engine;
  akis::ag::MixControl& mix = *engine->shared().mix;
  auto page = WsClient::connect(server->port());
  ASSERT_TRUE(page && page->read());

  ASSERT_TRUE(page->send_text(R"({"type":"sinirlayici","acik":false})"));
  ASSERT_TRUE(page->send_text(R"({"type":"ana_seviye","db":-20})"));
  const auto at_minus_20_db = [&] { return std::abs(mix.master_gain.load() - 0.1f) < 1e-6f; };
  ASSERT_TRUE(test::eventually([&] { return !mix.limiter_on.load() && at_minus_20_db(); }));
  for (const auto& [message, type] : {std::pair{R"({"type":"ana_seviye","db":40})", "ana_seviye"},
                                      std::pair{R"({"type":"sinirlayici","acik":"hayir"})", "sinirlayici"}}) {
    ASSERT_TRUE(page->send_text(message));
    const auto refused = page->read_until([](const WsMessage& m) { return is_text(m, "hata"); });
    ASSERT_TRUE(refused);
    EXPECT_EQ(nlohmann::json::parse(refused->bytes)["mesaj"], type);
  }
  EXPECT_FALSE(mix.limiter_on.load());
  EXPECT_TRUE(at_minus_20_db());
  EXPECT_TRUE(test::eventually([&] { return log_count("WebSocket ana_seviye mesaji reddedildi") == 1; }));

  test::FakePeer peer;
  engine->add_or_update_peer(peer.spec("p"));
  const auto karisim = [&] {
    const auto status = page->read_until([](const WsMessage& m) { return is_text(m, "udp_durum"); });
    if (!status) return std::string("none");
    const std::size_t at = status->bytes.find(R"("karisim":)");
    return at == std::string::npos ? std::string("none")
                                   : status->bytes.substr(at + 10, status->bytes.find('}', at) - at - 9);
  };
  EXPECT_EQ(karisim(), R"({"azaltma_db":0,"kirpti":false,"tepe":0})");
  // As the audio thread raises them; taken by the status that tells them.
  akis::ag::raise_to(mix.peak, 1.25f);
  akis::ag::raise_to(mix.reduction_db, 3.5f);
  mix.clipped = true;
  EXPECT_EQ(karisim(), R"({"azaltma_db":3.5,"kirpti":true,"tepe":1.25})");
  EXPECT_EQ(karisim(), R"({"azaltma_db":0,"kirpti":false,"tepe":0})");
}

// aktarici_durum rides on the udp_durum tick, and only while a relay is set.
TEST_F(ControlServerTest, AktariciDurumComesOnceASecondOnlyWhileARelayIsSet) {
  const auto h = handles(true);
  test::FakePeer peer;  // for the udp_durum that marks the once-a-second tick
  h.engine_slot->engine->add_or_update_peer(peer.spec("p"));
  const auto server = start_control_server(h);
  auto page = WsClient::connect(server->port());
  ASSERT_TRUE(page);
  // The messages of the next udp_durum tick: whether it carried aktarici_durum, and its text.
  const auto next_second = [&]() -> std::optional<std::string> {
    std::optional<std::string> relay;
    for (;;) {
      const auto m = page->read();
      if (!m) return "(closed)";
      if (is_text(*m, "aktarici_durum")) relay = m->bytes;
      if (is_text(*m, "udp_durum")) return relay;
    }
  };
  ASSERT_TRUE(page->read_until([](const WsMessage& m) { return is_text(m, "udp_durum"); }));
  EXPECT_EQ(next_second(), std::nullopt) << "no relay, no aktarici_durum";

  test::RelayStandIn relay;
  h.engine_slot->engine->set_relay(relay.address(), {0xAB});
  next_second();  // the tick the setting landed in
  const auto said = next_second();
  ASSERT_TRUE(said);
  EXPECT_NE(said->find(R"("durum":"kayitli")"), std::string::npos) << *said;
  EXPECT_TRUE(next_second()) << "again a second later";

  h.engine_slot->engine->set_relay(std::nullopt, {});
  next_second();
  EXPECT_EQ(next_second(), std::nullopt) << "relay off, no aktarici_durum";
}

// A page out of sight gets the status on the udp_durum tick only, once a second; seen again, on
// every tick. Counted from one udp_durum to the next, a tick's messages in order: level frame,
// peer_level, udp_durum.
TEST_F(ControlServerTest, APageOutOfSightGetsTheStatusOnceASecond) {
  const auto h = handles(true);
  test::FakePeer peer;
  h.engine_slot->engine->add_or_update_peer(peer.spec("p"));
  const auto server = start_control_server(h);
  auto page = WsClient::connect(server->port());
  ASSERT_TRUE(page);
  const auto is_level = [](const WsMessage& m) { return m.binary && m.bytes.size() == 4; };
  // Level frames and peer_level lines up to and with the next udp_durum.
  const auto round = [&]() -> std::pair<std::size_t, std::size_t> {
    std::size_t levels = 0, peer_levels = 0;
    for (;;) {
      const auto m = page->read();
      if (!m) return {0, 0};
      levels += is_level(*m) ? 1u : 0u;
      peer_levels += is_text(*m, "peer_level") ? 1u : 0u;
      if (is_text(*m, "udp_durum")) return {levels, peer_levels};
    }
  };
  struct Step {
    const char* say;  // what the page says first; the round it lands in is not counted
    std::pair<std::size_t, std::size_t> expected;
  } steps[] = {{R"({"type":"gorunur","acik":false})", {1, 1}},
               {R"({"type":"gorunur"})", {20, 20}},  // no "acik": seen
               {R"({"type":"gorunur","acik":false})", {1, 1}},
               {R"({"type":"gorunur","acik":true})", {20, 20}}};
  for (const auto& step : steps) {
    page->send_text(step.say);
    round();
    EXPECT_EQ(round(), step.expected) << step.say;
  }
}

TEST_F(ControlServerTest, TapsReachEveryPage) {
  const auto h = handles(false);
  const auto server = start_control_server(h);
  auto a = WsClient::connect(server->port());
  auto b = WsClient::connect(server->port());
  ASSERT_TRUE(a && b);
  a->send_text(R"({"type":"pcm","acik":true})");
  ASSERT_TRUE(test::eventually([&] { return h.input_tap_enabled->load(); }));
  const auto is_input_tap = [](const WsMessage& m) {
    return m.binary && m.bytes.size() > 4 && m.floats()[0] == 48000.0f;
  };
  std::vector<float> block(256, 0.5f);
  for (auto* page : {&*a, &*b}) {
    const auto until = std::chrono::steady_clock::now() + 3s;
    bool got = false;
    while (!got && std::chrono::steady_clock::now() < until) {
      input_tap_->try_write(block.data(), block.size());
      got = page->read_until(is_input_tap, 50ms).has_value();
    }
    EXPECT_TRUE(got);
  }
}

TEST_F(ControlServerTest, TapsStreamWholeStereoFramesWithoutGaps) {
  const auto h = handles(false);
  const auto server = start_control_server(h);
  const std::uint16_t port = server->port();
  auto c = WsClient::connect(port);
  ASSERT_TRUE(c);
  c->send_text(R"({"type":"pcm","acik":true})");
  c->send_text(R"({"type":"esler_pcm","acik":true})");
  ASSERT_TRUE(test::eventually([&] { return h.input_tap_enabled->load() && h.output_tap_enabled->load(); }));

  // The audio side writes a ramp into the input tap and a constant into the output tap.
  std::atomic<bool> stop{false};
  std::thread audio([&] {
    float n = 0;
    std::vector<float> block(256);
    while (!stop.load()) {
      for (std::size_t i = 0; i < block.size(); i += 2, n += 1)
        block[i] = block[i + 1] = n;
      if (!input_tap_->try_write(block.data(), block.size())) n -= 128;
      std::vector<float> out(256, -0.5f);
      output_tap_->try_write(out.data(), out.size());
      std::this_thread::sleep_for(2ms);
    }
  });
  float expected = -1;
  std::size_t input_frames = 0, output_frames = 0;
  const auto until = std::chrono::steady_clock::now() + 1500ms;
  while (std::chrono::steady_clock::now() < until) {
    const auto m = c->read(1000ms);
    ASSERT_TRUE(m);
    if (!m->binary || m->bytes.size() == 4) continue;
    ASSERT_EQ(m->bytes.size() % 8, 4u) << "4 x (n + 1) bytes with n even";
    const auto v = m->floats();
    if (v[0] == 48000.0f) {
      ++input_frames;
      for (std::size_t i = 1; i < v.size(); i += 2) {
        if (expected >= 0) {
          ASSERT_EQ(v[i], expected + 1) << "a gap in the input tap";
        }
        expected = v[i];
        ASSERT_EQ(v[i + 1], v[i]);
      }
    } else {
      ASSERT_EQ(v[0], -48000.0f);
      ++output_frames;
    }
  }
  stop = true;
  audio.join();
  EXPECT_GT(input_frames, 20u);
  EXPECT_GT(output_frames, 20u);

  // Switched off: the ring is still emptied every 10 ms.
  c->send_text(R"({"type":"pcm"})");
  ASSERT_TRUE(test::eventually([&] { return !h.input_tap_enabled->load(); }));
  std::vector<float> block(1000, 1.0f);
  input_tap_->try_write(block.data(), block.size());
  EXPECT_TRUE(test::eventually([&] { return input_tap_->available() == 0; }, 1.0));
  EXPECT_EQ(log_count("webview PCM akisi acildi"), 1u);
  EXPECT_EQ(log_count("webview PCM akisi kapandi"), 1u);
}

// Hostile clients: a huge message, invalid UTF-8, deep nesting, a stream of garbage. The server
// stays up and a well-behaved client next to them keeps getting its status.
TEST_F(ControlServerTest, BadInputLeavesTheServerAndOtherClientsAlone) {
  const auto h = handles(true);
  const auto server = start_control_server(h);
  const std::uint16_t port = server->port();
  auto good = WsClient::connect(port);
  ASSERT_TRUE(good);
  {
    auto bad = WsClient::connect(port);
    ASSERT_TRUE(bad);
    bad->send_binary(std::string("\xFF\xFE{\"type\":\"gonder\",\"acik\":false}", 32));
    bad->send_text(std::string(100000, '[') + std::string(100000, ']'));
    bad->send_text(R"({"type":"gonder","acik":false)");  // cut short
    for (int i = 0; i < 1000; ++i)
      bad->send_text(i % 2 ? "not json" : R"({"type":42})");
    bad->send_binary(std::string(16 * 1024 * 1024, 'x'));  // beyond the message limit: the server closes
  }
  EXPECT_TRUE(h.send_enabled->load()) << "none of the garbage may have switched sending off";
  auto again = WsClient::connect(port);
  ASSERT_TRUE(again);
  ASSERT_TRUE(again->read_until([](const WsMessage& m) { return is_text(m, "local_udp_info"); }));
  ASSERT_TRUE(good->read_until([](const WsMessage& m) { return is_text(m, "peer_level"); }));
  good->send_text(R"({"type":"gonder","acik":false})");
  EXPECT_TRUE(test::eventually([&] { return !h.send_enabled->load(); }));
}

// One line of /proc/self/status in kilobytes ("VmHWM", "VmRSS").
long status_kb(const std::string& field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

// Garbage from many local clients at once (half-sent handshakes held open, refused handshakes,
// oversized frames, text that is no UTF-8, binary and raw junk): two pages keep their status and
// taps throughout.
TEST_F(ControlServerTest, GarbageFromManyClientsLeavesTwoPagesServed) {
  const auto h = handles(true);
  const auto server = start_control_server(h);
  test::FakePeer peer;
  h.engine_slot->engine->add_or_update_peer(peer.spec("p"));
  std::vector<WsClient> pages;
  for (int i = 0; i < 2; ++i) {
    auto page = WsClient::connect(server->port());
    ASSERT_TRUE(page);
    pages.push_back(std::move(*page));
  }
  pages[0].send_text(R"({"type":"pcm","acik":true})");
  ASSERT_TRUE(test::eventually([&] { return h.input_tap_enabled->load(); }));

  struct Seen {
    std::atomic<int> levels{0}, durum{0}, taps{0};
  } seen[2];
  std::atomic<bool> stop{false}, measuring{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&, i] {
      while (!stop.load()) {
        const auto m = pages[static_cast<std::size_t>(i)].read(500ms);
        if (!m || !measuring.load()) continue;
        if (is_text(*m, "peer_level")) ++seen[i].levels;
        if (is_text(*m, "udp_durum")) ++seen[i].durum;
        if (m->binary && m->bytes.size() > 4) ++seen[i].taps;
      }
    });
  }
  threads.emplace_back([&] {
    std::vector<float> block(2 * 480, 0.25f);
    while (!stop.load()) {
      input_tap_->try_write(block.data(), block.size());
      std::this_thread::sleep_for(10ms);
    }
  });

  const long peak_before = status_kb("VmHWM");
  test::GarbageClients::Counts counts;
  {
    test::GarbageClients garbage(server->port(), 16);  // half the places the server has
    measuring = true;
    std::this_thread::sleep_for(4s);
    measuring = false;
    counts = garbage.counts();
  }
  stop = true;
  for (auto& t : threads)
    t.join();
  std::printf(
      "garbage for 4 s: %llu refused handshakes, %llu junk pages, %llu raw junk connections; peak RSS "
      "%ld kB before, %ld kB after\n",
      static_cast<unsigned long long>(counts.refused_handshakes),
      static_cast<unsigned long long>(counts.junk_sessions), static_cast<unsigned long long>(counts.raw_junk),
      peak_before, status_kb("VmHWM"));
  EXPECT_GT(counts.refused_handshakes, 0u);
  EXPECT_GT(counts.junk_sessions, 0u);
  EXPECT_GT(counts.raw_junk, 0u);
  for (const auto& s : seen) {
    EXPECT_GE(s.levels.load(), 20) << "20 status ticks a second";
    EXPECT_GE(s.durum.load(), 1);
    EXPECT_GE(s.taps.load(), 40) << "a tap frame every 10 ms";
  }
  EXPECT_TRUE(h.send_enabled->load()) << "none of the garbage may have switched sending off";
}

}  // namespace
}  // namespace varnik::ws_streamer
