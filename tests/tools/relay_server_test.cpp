// varnik-relay's service on loopback: engines on both address families register and reach each
// other through it, strangers do not, and the counters are served over HTTP on loopback.

#include <gtest/gtest.h>
#include <sodium.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <memory>
#include <set>
#include <string_view>

#include "akis/ag/stream_engine.hpp"
#include "akis/wire/relay_frame.hpp"
#include "relay/ticket.hpp"
#include "sifre/card_seal.hpp"
#include "support/net/engine_fixture.hpp"
#include "support/net/relay_service.hpp"
#include "varnik_relay/asio_address.hpp"
#include "varnik_relay/relay_report.hpp"
#include "varnik_relay/relay_server.hpp"

namespace varnik::relay_tool {
namespace {

namespace asio = boost::asio;
namespace wire = akis::wire;
using udp = asio::ip::udp;

// The service under test, the joins and every ticket minted here use this one key, so a test that
// needs a refused ticket holder varies the room on the ticket instead of the key.
constexpr relay::RelayKey kKey{42, 1, 2, 3};

// An engine as the relay sees it: a non-blocking socket on loopback and an id.
struct Engine {
  Engine(asio::io_context& io, const udp& family, wire::RelayId own) : socket(io, family), id(own) {
    // Has to come before bind: a socket that is already bound no longer takes this option. The
    // constructor above only opens the socket.
    if (family == udp::v6()) socket.set_option(asio::ip::v6_only(true));
    // Port 0 lets the system pick a free port, so several engines can share one loopback address
    // and the relay still sees a distinct source for each.
    socket.bind({family == udp::v6() ? asio::ip::address(asio::ip::address_v6::loopback())
                                     : asio::ip::address(asio::ip::address_v4::loopback()),
                 0});
    socket.non_blocking(true);
  }
  // The tests use this both ways: a value is the datagram they wait for, and an empty result is
  // the proof of silence. Proving silence takes up the whole wait, hence the shorter one a caller
  // may pass.
  std::optional<std::vector<std::uint8_t>> next(
      std::chrono::milliseconds wait = std::chrono::milliseconds(2000)) {
    return test::next_datagram(socket, wait);
  }
  // Empty both when nothing came and when the datagram is no relay frame, so comparing the result
  // with a frame type fails in either case.
  std::optional<wire::RelayFrameType> next_type() {
    const auto d = next();
    if (!d) return std::nullopt;
    const auto frame = wire::classify_relay_frame(*d);
    return frame ? std::optional(frame->type) : std::nullopt;
  }
  // Registers with a ticket of no room, or `ticket`; the REGISTERED's cookie is kept for room frames.
  bool join(const udp::endpoint& relay, std::vector<std::uint8_t> ticket = {}) {
    const auto got = test::join_relay_for_cookie(socket, id, kKey, relay, std::move(ticket));
    // A failed join leaves the earlier cookie as it was.
    if (got) cookie = *got;
    return got.has_value();
  }
  // The frame is built from the destination and the payload alone; the sender's id is not in the
  // call. What sets a stranger's FORWARD apart is the address it comes from.
  void forward(const wire::RelayId& to, const std::vector<std::uint8_t>& sealed, const udp::endpoint& relay) {
    socket.send_to(asio::buffer(test::forward_frame(to, sealed)), relay);
  }
  // Sends bytes that are already a complete frame, such as a room PUT or GET, where forward()
  // builds the frame itself.
  void send(const std::vector<std::uint8_t>& frame, const udp::endpoint& relay) {
    socket.send_to(asio::buffer(frame), relay);
  }
  udp::socket socket;
  wire::RelayId id;
  // All zero until a join succeeds. Room frames are built with it, so join() has to come before
  // them.
  wire::RoomCookie cookie{};
};

// One HTTP/1.1 exchange with the metrics endpoint; the whole answer as text.
std::string http_exchange(const platform::SocketAddress& at, const std::string& request) {
  // Only blocking calls follow, so this context is never run.
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({to_asio_address(at), platform::port_of(at)});
  asio::write(socket, asio::buffer(request));
  // Closes the sending half only; the answer can still be read. With the empty request this is all
  // the server gets: a connection that ends without a byte.
  socket.shutdown(asio::ip::tcp::socket::shutdown_send);  // all of the request is sent
  std::string answer;
  boost::system::error_code error;
  // End of file is the normal end here and is reported as an error, which the overload without an
  // error code would throw. The error is not looked at, so the answer is whatever arrived before
  // the connection ended, possibly nothing.
  asio::read(socket, asio::dynamic_buffer(answer), error);  // until the server closes
  return answer;
}

// The host is the caller's to choose because the endpoint judges it: a Host that does not name the
// endpoint is answered 403.
std::string get(const platform::SocketAddress& at, const std::string& target, const std::string& host) {
  return http_exchange(at, "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
}

std::string get_text(const platform::SocketAddress& at) {
  return get(at, "/metrics", "127.0.0.1:" + std::to_string(platform::port_of(at)));
}

// The order of the listen addresses matters to the tests: udp_at(0) is the IPv4 socket and
// udp_at(1) the IPv6 one. All ports are 0, so the real ones have to be asked of the running
// server.
ServerSettings loopback_settings() {
  ServerSettings s;
  s.listen = {platform::Ipv4Endpoint{{127, 0, 0, 1}, 0},
              platform::Ipv6Endpoint{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 0, 0, 0}};
  s.metrics = platform::Ipv4Endpoint{{127, 0, 0, 1}, 0};
  s.status_seconds = 3600;
  return s;
}

TEST(RelayServer, EnginesOfBothFamiliesMeetThroughTheRelayAndStrangersDoNot) {
  test::RunningRelay relay(loopback_settings(), kKey);
  asio::io_context io;
  Engine a(io, udp::v4(), {'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a'});
  Engine b(io, udp::v6(), {'b', 'b', 'b', 'b', 'b', 'b', 'b', 'b'});
  Engine stranger(io, udp::v4(), {'s', 's', 's', 's', 's', 's', 's', 's'});
  // Only A and B join. The stranger never registers, which is what makes its FORWARD one from an
  // unregistered source.
  ASSERT_TRUE(a.join(relay.udp_at(0)));
  ASSERT_TRUE(b.join(relay.udp_at(1)));

  // A stranger's FORWARD first, then A's: B hears A's alone. The answers go out from the socket of
  // the destination's family.
  stranger.forward(b.id, {9, 9, 9, 9, 9, 9, 9, 9, 9}, relay.udp_at(0));
  a.forward(b.id, {1, 2, 3, 4, 5, 6, 7, 8, 9}, relay.udp_at(0));
  // The first datagram B gets has to be A's. Had the stranger's been relayed, its nines would turn
  // up here and fail the payload check.
  auto heard = b.next();
  ASSERT_TRUE(heard);
  const auto deliver = wire::classify_relay_frame(*heard);
  ASSERT_TRUE(deliver && deliver->type == wire::RelayFrameType::Deliver);
  EXPECT_EQ(std::vector<std::uint8_t>(deliver->payload.begin(), deliver->payload.end()),
            (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  // The way back, from IPv6 to IPv4, with a payload of another length.
  b.forward(a.id, {7, 7, 7, 7, 7, 7}, relay.udp_at(1));
  EXPECT_EQ(a.next_type(), wire::RelayFrameType::Deliver);
  EXPECT_FALSE(stranger.next());

  // Read only after both deliveries, so the frames have been counted. Of the 7 received, 3 are the
  // FORWARDs and 4 come from the two joins, two datagrams each. The line for bad_ticket shows that
  // a reason is listed even at 0.
  const auto at = *relay.server().metrics_address();
  const std::string metrics = get(at, "/metrics", "127.0.0.1:" + std::to_string(platform::port_of(at)));
  for (const char* line :
       {"HTTP/1.1 200 OK", "varnik_relay_registrations 2\n", "varnik_relay_delivered_total 2\n",
        "varnik_relay_received_total 7\n", "# TYPE varnik_relay_dropped_total counter\n",
        "varnik_relay_dropped_total{reason=\"unregistered_source\"} 1\n",
        "varnik_relay_dropped_total{reason=\"bad_ticket\"} 0\n"}) {
    EXPECT_NE(metrics.find(line), std::string::npos) << line << "\n" << metrics;
  }
}

// Two members of a room, one on each family, put cards sealed with the room's key and read each
// other's back through the service; what the relay hands over opens only as the other's card.
TEST(RelayServer, MembersOfARoomReadEachOthersCards) {
  // sodium_init returns 0 the first time, 1 when the library is already initialised and -1 on
  // failure, so a test that runs second must accept 1.
  ASSERT_GE(sodium_init(), 0);
  test::RunningRelay relay(loopback_settings(), kKey);
  asio::io_context io;
  Engine a(io, udp::v4(), {'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a'});
  Engine b(io, udp::v6(), {'b', 'b', 'b', 'b', 'b', 'b', 'b', 'b'});
  Engine stranger(io, udp::v4(), {'s', 's', 's', 's', 's', 's', 's', 's'});
  // One secret gives both the room's id, which goes on the ticket and into the frames, and the
  // card key, which is used only for sealing and opening and is not handed to the relay.
  const sifre::RoomKeys keys = sifre::derive_room_keys(sifre::RoomSecret{1, 2, 3});
  // Minted from the room's id with no engine's id, so all three engines can join with the same
  // ticket.
  const auto ticket = relay::mint_room_ticket(kKey, platform::wall_clock_seconds() + 600, keys.room_id);
  ASSERT_TRUE(a.join(relay.udp_at(0), ticket));
  ASSERT_TRUE(b.join(relay.udp_at(1), ticket));
  // Unlike the stranger of the test above, this one registers with a valid ticket for the room. It
  // only never puts a card, so its GET is counted as not_in_room.
  ASSERT_TRUE(stranger.join(relay.udp_at(0), ticket));
  // An ASSERT inside a lambda returns from the lambda alone; the test itself would go on after a
  // failed seal.
  const auto put = [&](Engine& e, std::string_view text, const udp::endpoint& at) {
    // The sender's id goes into the seal, so the card opens only under that id. The check with A's
    // id below relies on this.
    const auto sealed = sifre::seal_card(keys.card_key, keys.room_id, e.id,
                                         std::vector<std::uint8_t>(text.begin(), text.end()));
    ASSERT_TRUE(sealed);
    // The buffer starts at the largest size a PUT can have, and is then cut to the length the
    // builder reports. Without the cut, the unused tail would be sent too.
    std::vector<std::uint8_t> frame(wire::kMaxRoomPutSize);
    frame.resize(wire::build_room_put_frame(e.id, e.cookie, keys.room_id, *sealed, frame));
    e.send(frame, at);
  };
  // The index counts the room's cards, the asker's own included: A is taken as 0 and B as 1, in
  // the order of their puts.
  const auto get = [&](Engine& e, std::uint8_t index, const udp::endpoint& at) {
    std::vector<std::uint8_t> frame(wire::kRoomGetSize);
    frame.resize(wire::build_room_get_frame(e.id, e.cookie, keys.room_id, index, frame));
    e.send(frame, at);
  };
  put(a, R"({"ad":"A"})", relay.udp_at(0));
  put(b, R"({"ad":"B"})", relay.udp_at(1));
  get(stranger, 0, relay.udp_at(0));  // registered, but with no card in the room
  // Each asks until its own put has surely arrived (it is not answered).
  std::optional<std::vector<std::uint8_t>> answer;
  // B's put travels through the other socket, so A's first GET may be handled before it. A GET
  // that finds no card brings no answer, and next() then runs out its wait before the next try.
  for (int i = 0; i < 50 && !answer; ++i) {
    get(a, 1, relay.udp_at(0));
    answer = a.next();
  }
  ASSERT_TRUE(answer);
  // The 10 is the length of the plain card, {"ad":"B"}.
  EXPECT_EQ(answer->size(), wire::kRoomCardHeaderSize + sifre::kCardSealOverhead + 10);
  const auto card = wire::split_room_card(*wire::classify_relay_frame(*answer));
  ASSERT_TRUE(card);
  // Both cards count, A's own among them.
  EXPECT_EQ(card->count, 2);
  EXPECT_EQ(card->id, b.id);
  const auto opened = sifre::open_card(keys.card_key, keys.room_id, card->id, card->card);
  ASSERT_TRUE(opened);
  EXPECT_EQ(std::string(opened->begin(), opened->end()), R"({"ad":"B"})");
  // The same bytes and key with another id must fail; otherwise one member's card could be passed
  // off as another's.
  EXPECT_FALSE(sifre::open_card(keys.card_key, keys.room_id, a.id, card->card)) << "not as A's card";
  get(b, 0, relay.udp_at(1));
  const auto for_b = b.next();
  ASSERT_TRUE(for_b);
  EXPECT_EQ(wire::split_room_card(*wire::classify_relay_frame(*for_b))->id, a.id);
  EXPECT_FALSE(stranger.next());

  const auto at = *relay.server().metrics_address();
  // The one not_in_room drop is the stranger's GET.
  const std::string metrics = get_text(at);
  for (const char* line :
       {"varnik_relay_rooms 1\n", "varnik_relay_cards 2\n", "varnik_relay_cards_put_total 2\n",
        "varnik_relay_dropped_total{reason=\"not_in_room\"} 1\n"}) {
    EXPECT_NE(metrics.find(line), std::string::npos) << line << "\n" << metrics;
  }
  // One for A's answered GET and one for B's. Tries of A's that came too early must not add to it.
  EXPECT_NE(metrics.find("varnik_relay_cards_sent_total 2\n"), std::string::npos) << metrics;
}

// Real engines in one room on the service: each finds the others' cards; a ticket holder of another
// room who knows the room's id gets nothing from the relay; one who holds the room's ticket but not
// its secret reads nothing and is refused by every member; a member that leaves is gone from the
// others' rooms within 3 s.
TEST(RelayServer, EnginesInARoomFindEachOtherAndRefuseAnOutsider) {
  ASSERT_GE(sodium_init(), 0);
  test::RunningRelay relay(loopback_settings(), kKey);
  const auto at = relay.udp_at(0);
  akis::ag::RoomSetting room;
  room.relay = platform::Ipv4Endpoint{{127, 0, 0, 1}, at.port()};
  room.secret.fill(5);
  // Used here for the room's id alone: on the ticket, and in the frames the two outsiders send.
  const sifre::RoomKeys keys = sifre::derive_room_keys(room.secret);
  room.ticket = relay::mint_room_ticket(kKey, platform::wall_clock_seconds() + 600, keys.room_id);
  std::vector<std::unique_ptr<test::TestEngine>> engines;
  for (const char* name : {"A", "B", "C"}) {
    engines.push_back(std::make_unique<test::TestEngine>());
    // Every engine gets the same relay, secret and ticket; only the card differs, so the card
    // tells the members apart.
    akis::ag::RoomSetting mine = room;
    const std::string card = std::string("{\"ad\":\"") + name + "\"}";
    mine.card.assign(card.begin(), card.end());
    ASSERT_TRUE(engines.back()->engine->set_room(mine));
  }
  // The set holds the card texts an engine lists for the others; its own is not among them. Engine
  // 0 therefore expects B and C.
  const auto names_seen_by = [&](std::size_t i) {
    std::set<std::string> names;
    for (const auto& m : engines[i]->engine->room_view().members)
      names.emplace(m.card.begin(), m.card.end());
    return names;
  };
  ASSERT_TRUE(test::eventually(
      [&] {
        return names_seen_by(0) == std::set<std::string>{R"({"ad":"B"})", R"({"ad":"C"})"} &&
               names_seen_by(1).size() == 2 && names_seen_by(2).size() == 2;
      },
      10.0));

  asio::io_context io;
  // Not the key derived from the secret, so a card sealed with it is well formed but opens for no
  // member.
  sifre::CardKey guessed{};
  guessed.fill(9);
  const std::string fake = R"({"ad":"sahte"})";
  // The two are stopped at different places. The relay turns away other_room, whose ticket names
  // another room; outsider's ticket is right, so its card gets through and the members have to
  // refuse it.
  Engine other_room(io, udp::v4(), {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'});
  Engine outsider(io, udp::v4(), {'o', 'o', 'o', 'o', 'o', 'o', 'o', 'o'});
  ASSERT_TRUE(other_room.join(
      at, relay::mint_room_ticket(kKey, platform::wall_clock_seconds() + 600, wire::RoomId{'x'})));
  ASSERT_TRUE(outsider.join(at, room.ticket));
  for (Engine* e : {&other_room, &outsider}) {
    std::vector<std::uint8_t> frame(wire::kMaxRoomPutSize);
    const auto sealed =
        sifre::seal_card(guessed, keys.room_id, e->id, std::vector<std::uint8_t>(fake.begin(), fake.end()));
    frame.resize(wire::build_room_put_frame(e->id, e->cookie, keys.room_id, *sealed, frame));
    e->send(frame, at);
  }
  std::vector<std::uint8_t> frame(wire::kRoomGetSize);
  frame.resize(wire::build_room_get_frame(other_room.id, other_room.cookie, keys.room_id, 0, frame));
  other_room.send(frame, at);
  EXPECT_FALSE(other_room.next(std::chrono::milliseconds(500))) << "nothing for another room's ticket";
  // The 2 are other_room's PUT and its GET. The wait for silence just before gave the relay time
  // to count them.
  EXPECT_NE(get_text(*relay.server().metrics_address())
                .find("varnik_relay_dropped_total{reason=\"room_not_on_ticket\"} 2\n"),
            std::string::npos);
  // Has to come before the check of the members below, which would otherwise pass simply because
  // the false card had not reached the engines yet.
  ASSERT_TRUE(test::eventually([&] {
    return std::all_of(engines.begin(), engines.end(), [](const auto& e) {
      return e->engine->dropped(akis::ag::DropReason::UnopenedCard) > 0;
    });
  }));
  // Still two each: the false card neither joins the list nor pushes a real member out.
  for (std::size_t i = 0; i < engines.size(); ++i)
    EXPECT_EQ(names_seen_by(i).size(), 2u) << "engine " << i;
  // The drop counter may go higher as long as it is above 0, but the log line must appear exactly
  // once.
  EXPECT_EQ(engines[0]->log.count_containing("oda karti acilamadi"), 1u);

  ASSERT_TRUE(engines[2]->engine->set_room(std::nullopt));
  // Taken once set_room has returned, on the steady clock, so a change of the system time cannot
  // disturb the 3 s limit.
  const auto left = std::chrono::steady_clock::now();
  ASSERT_TRUE(test::eventually([&] { return names_seen_by(0).size() == 1 && names_seen_by(1).size() == 1; }));
  EXPECT_LT(std::chrono::steady_clock::now() - left, std::chrono::seconds(3));
  EXPECT_EQ(names_seen_by(0), std::set<std::string>{R"({"ad":"B"})"});
}

TEST(RelayServer, TheMetricsEndpointAnswersOnlyWhatItServes) {
  test::RunningRelay relay(loopback_settings(), kKey);
  const auto at = *relay.server().metrics_address();
  const std::string port = std::to_string(platform::port_of(at));
  const std::string host = "127.0.0.1:" + port;
  // The status is compared as a prefix, so "HTTP/1.1 404" leaves the reason phrase open. With port
  // 40000, the host "localhost:1" + port reads localhost:140000, which must not pass for the
  // endpoint's own port. [::1] is accepted although the endpoint listens on 127.0.0.1.
  struct Case {
    std::string request;
    const char* status;
  } cases[] = {
      {"GET /metrics HTTP/1.1\r\nHost: " + host + "\r\n\r\n", "HTTP/1.1 200 OK"},
      {"HEAD /metrics HTTP/1.1\r\nHost: " + host + "\r\n\r\n", "HTTP/1.1 200 OK"},
      {"GET / HTTP/1.1\r\nHost: " + host + "\r\n\r\n", "HTTP/1.1 404"},
      {"POST /metrics HTTP/1.1\r\nHost: " + host + "\r\nContent-Length: 2\r\n\r\nhi", "HTTP/1.1 405"},
      {"GET /metrics HTTP/1.1\r\nHost: relay.example:80\r\n\r\n", "HTTP/1.1 403"},
      // A Prometheus target "localhost:PORT" names the endpoint so; other names and ports do not.
      {"GET /metrics HTTP/1.1\r\nHost: localhost:" + port + "\r\n\r\n", "HTTP/1.1 200 OK"},
      {"GET /metrics HTTP/1.1\r\nHost: LocalHost:" + port + "\r\n\r\n", "HTTP/1.1 200 OK"},
      {"GET /metrics HTTP/1.1\r\nHost: localhost\r\n\r\n", "HTTP/1.1 403"},
      {"GET /metrics HTTP/1.1\r\nHost: localhost:1" + port + "\r\n\r\n", "HTTP/1.1 403"},
      {"GET /metrics HTTP/1.1\r\nHost: localhost.example:" + port + "\r\n\r\n", "HTTP/1.1 403"},
      {"GET /metrics HTTP/1.1\r\nHost: [::1]:" + port + "\r\n\r\n", "HTTP/1.1 200 OK"},
      {"GET /metrics HTTP/1.1\r\n\r\n", "HTTP/1.1 403"},
      {"NOT HTTP AT ALL\r\n\r\n", "HTTP/1.1 400"},
      {"GET /metrics HTTP/1.1\r\nHost: " + host + "\r\nX: " + std::string(9000, 'x') + "\r\n\r\n",
       "HTTP/1.1 400"},
      {"", ""},  // closed without a request: no answer at all
  };
  for (const auto& c : cases) {
    const std::string answer = http_exchange(at, c.request);
    // Needs its own check: an empty prefix matches any text, so the rfind below would pass
    // whatever the server sent.
    if (*c.status == '\0')
      EXPECT_EQ(answer, "");
    else
      EXPECT_EQ(answer.rfind(c.status, 0), 0u) << c.request.substr(0, 40) << "\n" << answer.substr(0, 200);
  }
  // A connection that says nothing is closed after a few seconds, and the endpoint serves on.
  asio::io_context io;
  // Connected first and kept open to the end of the test, so the GET must be answered despite an
  // idle connection.
  asio::ip::tcp::socket silent(io);
  silent.connect({to_asio_address(at), platform::port_of(at)});
  EXPECT_EQ(get(at, "/metrics", host).rfind("HTTP/1.1 200 OK", 0), 0u);
}

TEST(RelayServer, OneSocketPerFamilyAndClearErrors) {
  ServerSettings two_v4 = loopback_settings();
  // Two different addresses, so they do not clash with each other; the refusal comes from their
  // being of one family.
  two_v4.listen = {platform::Ipv4Endpoint{{127, 0, 0, 1}, 0}, platform::Ipv4Endpoint{{127, 0, 0, 2}, 0}};
  const auto refused = RelayServer::start(two_v4, kKey, nullptr);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("one address per family"), std::string::npos) << refused.error();

  test::RunningRelay first(loopback_settings(), kKey);
  ServerSettings taken = loopback_settings();
  // The address as bound, with its real port in place of 0, which is what makes the second start
  // collide. It is the only one listed, so no other listen address can be the cause.
  taken.listen = {first.server().addresses().at(0)};
  const auto busy = RelayServer::start(taken, kKey, nullptr);
  ASSERT_FALSE(busy.ok());
  // The text is matched up to the colon because the port differs from run to run.
  EXPECT_NE(busy.error().find("cannot listen on 127.0.0.1:"), std::string::npos) << busy.error();
}

TEST(RelayReport, StatusNamesOnlyTheDropsThatHappened) {
  // Figures not set below stay at 0 and are still printed, as with "probes 0". Drops are
  // different: only reasons above 0 are named, and their total is 2 + 18 = 20.
  RelayFigures f;
  f.registrations = 3;
  f.received = 120;
  f.core.delivered = 100;
  f.core.drops[static_cast<std::size_t>(relay::Drop::BadTicket)] = 2;
  f.core.drops[static_cast<std::size_t>(relay::Drop::SourceOverBudget)] = 18;
  f.rooms = 1;
  f.cards = 2;
  f.core.cards_put = 7;
  f.core.cards_sent = 9;
  EXPECT_EQ(status_text(f),
            "registrations 3, rooms 1, cards 2, received 120, probes 0, registered 0, delivered 100, cards "
            "put 7, cards sent 9, dropped 20 (source_over_budget 18, bad_ticket 2)");
  // The exact text above has no word of failed sends while the count is 0; the clause appears once
  // there is one.
  f.send_failed = 1;
  EXPECT_NE(status_text(f).find(", sends failed 1"), std::string::npos);
}

TEST(RelayReport, EveryDropReasonHasItsOwnName) {
  struct Case {
    relay::Drop why;
    const char* name;
  } cases[] = {
      {relay::Drop::IdLiveElsewhere, "id_live_elsewhere"},
      {relay::Drop::AddressFull, "address_full"},
      {relay::Drop::RoomFull, "room_full"},
      {relay::Drop::ForwardTooLarge, "forward_too_large"},
      {relay::Drop::BadCardSize, "bad_card_size"},
      {relay::Drop::RoomStranger, "room_stranger"},
      {relay::Drop::RoomMembersFull, "room_members_full"},
      {relay::Drop::RoomTableFull, "room_table_full"},
      {relay::Drop::TooManyRooms, "too_many_rooms"},
      {relay::Drop::NotInRoom, "not_in_room"},
      {relay::Drop::NoSuchCard, "no_such_card"},
      {relay::Drop::StaleCookie, "stale_cookie"},
      {relay::Drop::RoomNotOnTicket, "room_not_on_ticket"},
  };
  std::set<std::string_view> names;
  // Goes through the reasons by number, from 0 to kDropKinds - 1. insert() reports false for a
  // name already in the set, so two reasons sharing a name fail here even if the table above lacks
  // them.
  for (std::size_t i = 0; i < relay::kDropKinds; ++i)
    EXPECT_TRUE(names.insert(drop_name(static_cast<relay::Drop>(i))).second) << i;
  for (const auto& c : cases) {
    RelayFigures f;
    // With a single reason set, the brackets hold that name alone, so "(room_full 7)" can be
    // matched with both of its parentheses.
    f.core.drops[static_cast<std::size_t>(c.why)] = 7;
    EXPECT_EQ(drop_name(c.why), c.name);
    EXPECT_NE(status_text(f).find(std::string("(") + c.name + " 7)"), std::string::npos) << status_text(f);
    EXPECT_NE(
        prometheus_text(f).find(std::string("varnik_relay_dropped_total{reason=\"") + c.name + "\"} 7\n"),
        std::string::npos)
        << c.name;
  }
}

}  // namespace
}  // namespace varnik::relay_tool
