// The relay's event loop against a bare UDP echo loop, both on loopback in the same run, both
// single-threaded, both driven by the same clients:
//  - throughput: 100 registered pairs, each keeping a few datagrams in flight; every datagram a pair
//    receives is sent on again. The relay forwards A's FORWARD to B as a DELIVER; the echo sends the
//    datagram back to its sender. Goal: the relay's datagrams a second at least 0.7 of the echo's.
//  - latency: one pair, one datagram in flight; the time from the send to the arrival through one
//    hop, median and 99th percentile, for each; the relay's added latency per hop is the difference.
// The relay's budgets are set out of the way: the figures are of the forwarding itself.
//  - a relayed stream under a flood: one pair streams 200 packets a second for 5 s while, from a
//    host of its own (127.0.0.2, 16 ports), a ticket holder sends 60,000 ROOM_PUTs a second for a
//    room of its own into a full room table of 1024 rooms of three (more than a sweep of that table
//    per put would let the relay handle), with the relay's real limits and budgets. Goal: the
//    stream keeps at least 99 % of its packets.
//  - a ROOM_PUT for a new room against a full room table (1024 rooms) against the same puts into an
//    empty one, in the frame handler alone. Goal: at most 1.5 times the cost.

#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "akis/wire/relay_frame.hpp"
#include "relay/relay_core.hpp"
#include "relay/ticket.hpp"
#include "support/net/relay_service.hpp"
#include "support/ratio.hpp"
#include "varnik_relay/relay_server.hpp"

namespace {

using namespace varnik;
namespace asio = boost::asio;
namespace wire = akis::wire;
using udp = asio::ip::udp;

constexpr std::size_t kPairs = 100;
constexpr int kInFlightPerPair = 4;
constexpr std::size_t kSealedSize = 160;  // an audio packet of a few hundred kbit/s
constexpr double kWarmSeconds = 0.3, kRunSeconds = 2.0;
constexpr int kLatencySamples = 20000;
constexpr relay::RelayKey kKey{9, 9, 9};

// The baseline: the relay's own way of reading (wait until readable, then read what is there
// without blocking, a batch at a time), with every datagram sent straight back to its sender.
class EchoLoop {
 public:
  EchoLoop() : socket_(io_, udp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    socket_.set_option(asio::socket_base::receive_buffer_size(4 << 20));
    socket_.non_blocking(true);
    wait();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~EchoLoop() {
    io_.stop();
    thread_.join();
  }
  udp::endpoint at() const { return socket_.local_endpoint(); }

 private:
  void wait() {
    socket_.async_wait(udp::socket::wait_read, [this](const boost::system::error_code& error) {
      if (error) return;
      for (int i = 0; i < 64; ++i) {
        udp::endpoint from;
        boost::system::error_code e;
        const std::size_t n = socket_.receive_from(asio::buffer(buffer_), from, 0, e);
        if (e == asio::error::would_block) break;
        if (!e) socket_.send_to(asio::buffer(buffer_.data(), n), from, 0, e);
      }
      wait();
    });
  }

  asio::io_context io_{1};
  udp::socket socket_;
  std::array<std::uint8_t, 2048> buffer_{};
  std::thread thread_;
};

relay_tool::ServerSettings relay_settings() {
  relay_tool::ServerSettings s;
  s.listen = {platform::Ipv4Endpoint{{127, 0, 0, 1}, 0}};
  s.status_seconds = 3600;
  s.relay.max_registrations = 4 * kPairs;
  s.relay.max_per_address = 4 * kPairs;  // every client is on 127.0.0.1
  s.relay.source_rate = s.relay.destination_rate = 1e7;
  s.relay.source_burst = s.relay.destination_burst = 1e7;
  return s;
}

// One client socket: its relay id, and the datagram it sends (a FORWARD to its partner; the same
// bytes go to the echo).
struct Client {
  Client(asio::io_context& io, std::size_t n)
      : socket(io, udp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    for (std::size_t i = 0; i < id.size(); ++i)
      id[i] = static_cast<std::uint8_t>(n >> (8 * (i % 4)));
    id[7] = 0x5a;
    socket.set_option(asio::socket_base::receive_buffer_size(1 << 20));
  }
  void blocking_receive(std::vector<std::uint8_t>& d) {
    d.resize(2048);
    d.resize(socket.receive(asio::buffer(d)));
  }
  void join(const udp::endpoint& relay) {
    if (!test::join_relay(socket, id, kKey, relay)) throw std::runtime_error("not registered with the relay");
  }
  void address_to(const wire::RelayId& partner) {
    frame = test::forward_frame(partner, std::vector<std::uint8_t>(kSealedSize, 0xab));
  }
  udp::socket socket;
  wire::RelayId id{};
  std::vector<std::uint8_t> frame;
  std::array<std::uint8_t, 2048> in{};
};

// The clients' side, on one thread: every datagram a client receives sends its own once more.
class Load {
 public:
  explicit Load(std::size_t pairs) {
    for (std::size_t i = 0; i < 2 * pairs; ++i)
      clients_.push_back(std::make_unique<Client>(io_, i));
    for (std::size_t p = 0; p < pairs; ++p) {
      clients_[2 * p]->address_to(clients_[2 * p + 1]->id);
      clients_[2 * p + 1]->address_to(clients_[2 * p]->id);
    }
  }
  void join(const udp::endpoint& relay) {
    for (auto& c : clients_)
      c->join(relay);
  }

  // Datagrams arrived a second, kept `in_flight` per pair through `server`.
  double rate(const udp::endpoint& server, int in_flight) {
    received_ = 0;
    for (std::size_t c = 0; c < clients_.size(); ++c)
      receive(*clients_[c], server);
    for (std::size_t p = 0; p < clients_.size(); p += 2)
      for (int k = 0; k < in_flight; ++k)
        send(*clients_[p], server);
    run_for(kWarmSeconds);
    const std::uint64_t before = received_;
    const auto t0 = std::chrono::steady_clock::now();
    run_for(kRunSeconds);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double r = static_cast<double>(received_ - before) / seconds;
    drain();
    return r;
  }

  // One datagram at a time from the first client through `server`, to `to` (its partner through the
  // relay, or itself through the echo): the times from send to arrival, in microseconds.
  std::vector<double> hops(const udp::endpoint& server, Client& to) {
    Client& from = *clients_[0];
    std::vector<double> times;
    std::vector<std::uint8_t> d;
    for (int i = 0; i < kLatencySamples; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      from.socket.send_to(asio::buffer(from.frame), server);
      to.blocking_receive(d);
      times.push_back(
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    return times;
  }
  Client& client(std::size_t i) { return *clients_[i]; }

 private:
  void send(Client& c, const udp::endpoint& server) {
    c.socket.async_send_to(asio::buffer(c.frame), server,
                           [](const boost::system::error_code&, std::size_t) {});
  }
  void receive(Client& c, const udp::endpoint& server) {
    c.socket.async_receive(asio::buffer(c.in),
                           [this, &c, server](const boost::system::error_code& error, std::size_t) {
                             if (error) return;
                             ++received_;
                             if (resend_) send(c, server);
                             receive(c, server);
                           });
  }
  void run_for(double seconds) {
    io_.restart();
    io_.run_for(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds)));
  }
  // Lets what is in flight land without sending on, then ends the receives, so that the next run
  // starts empty.
  void drain() {
    resend_ = false;
    run_for(0.2);
    for (auto& c : clients_)
      c->socket.cancel();
    io_.restart();
    io_.run();
    io_.restart();
    resend_ = true;
  }

  asio::io_context io_;
  std::vector<std::unique_ptr<Client>> clients_;
  std::uint64_t received_ = 0;
  bool resend_ = true;
};

double percentile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

void BM_RelayAgainstUdpEcho(benchmark::State& state) {
  for (auto _ : state) {
    EchoLoop echo;
    test::RunningRelay running(relay_settings(), kKey);
    const udp::endpoint relay = running.udp_at(0);
    Load load(kPairs);
    load.join(relay);
    // Alternating, best of two each, so that a passing disturbance does not decide the ratio.
    double echo_rate = 0, relay_rate = 0;
    for (int round = 0; round < 2; ++round) {
      echo_rate = std::max(echo_rate, load.rate(echo.at(), kInFlightPerPair));
      relay_rate = std::max(relay_rate, load.rate(relay, kInFlightPerPair));
    }
    const auto echo_hops = load.hops(echo.at(), load.client(0));
    const auto relay_hops = load.hops(relay, load.client(1));
    const double echo_median = percentile(echo_hops, 0.5), echo_p99 = percentile(echo_hops, 0.99);
    const double relay_median = percentile(relay_hops, 0.5), relay_p99 = percentile(relay_hops, 0.99);
    state.counters["echo_per_s"] = echo_rate;
    state.counters["relay_per_s"] = relay_rate;
    std::printf("%zu pairs, %d in flight each: echo %.0f datagrams/s, relay %.0f datagrams/s\n", kPairs,
                kInFlightPerPair, echo_rate, relay_rate);
    std::printf("one hop: echo median %.1f us, p99 %.1f us; relay median %.1f us, p99 %.1f us\n", echo_median,
                echo_p99, relay_median, relay_p99);
    std::printf("relay's added latency per hop: median %.1f us, p99 %.1f us\n", relay_median - echo_median,
                relay_p99 - echo_p99);
    // Throughput: at least the goal. Latency: the relay's hop against the echo's, at most the goal.
    std::printf("ratio relay_forwarded_per_s_vs_udp_echo %.3f goal %.2f\n", relay_rate / echo_rate, 0.7);
    std::printf("ratio relay_hop_median_vs_udp_echo %.3f goal %.2f\n", relay_median / echo_median, 1.5);
  }
}
BENCHMARK(BM_RelayAgainstUdpEcho)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// A relay id for the `n`th engine of a kind.
wire::RelayId numbered_id(char kind, std::size_t n) {
  return wire::RelayId{static_cast<std::uint8_t>(kind), static_cast<std::uint8_t>(n),
                       static_cast<std::uint8_t>(n >> 8)};
}

// A room id of a kind, as a band's secret would give.
wire::RoomId numbered_room(char kind, std::size_t n) {
  return wire::RoomId{static_cast<std::uint8_t>(kind), static_cast<std::uint8_t>(n),
                      static_cast<std::uint8_t>(n >> 8)};
}

void BM_RelayStreamUnderARoomFlood(benchmark::State& state) {
  constexpr std::size_t kRooms = 1024, kMembers = 3, kPerHost = 16, kFloodPorts = 16;
  constexpr double kFloodPerSecond = 60000, kStreamSeconds = 5;
  constexpr int kStreamPackets = 1000;  // 200 a second
  for (auto _ : state) {
    relay_tool::ServerSettings settings;  // the real limits and budgets
    settings.listen = {platform::Ipv4Endpoint{{127, 0, 0, 1}, 0}};
    settings.status_seconds = 3600;
    test::RunningRelay running(settings, kKey);
    const udp::endpoint relay = running.udp_at(0);
    asio::io_context io;
    const auto expiry = platform::wall_clock_seconds() + 600;
    // The table is full: 1024 bands of three members each, 16 engines on each of 192 hosts.
    std::vector<std::uint8_t> frame(wire::kMaxRoomPutSize);
    const std::vector<std::uint8_t> card(120, 0xCA);
    for (std::size_t h = 0; h < kRooms * kMembers / kPerHost; ++h) {
      udp::socket host(
          io, udp::endpoint(asio::ip::address_v4({127, 0, 1, static_cast<unsigned char>(h + 1)}), 0));
      for (std::size_t k = 0; k < kPerHost; ++k) {
        const std::size_t i = h * kPerHost + k;
        const auto id = numbered_id('f', i);
        const auto room = numbered_room('f', i / kMembers);
        const auto cookie =
            test::join_relay_for_cookie(host, id, kKey, relay, relay::mint_room_ticket(kKey, expiry, room));
        if (!cookie) throw std::runtime_error("a filler did not register");
        frame.resize(wire::kMaxRoomPutSize);
        frame.resize(wire::build_room_put_frame(id, *cookie, room, card, frame));
        host.send_to(asio::buffer(frame), relay);
      }
    }
    // The flood: a ticket holder of a room of its own, on its own host (127.0.0.2) from as many
    // ports as it may register, each with the cookie of its own registration.
    const auto flood_room = numbered_room('x', 0);
    const auto flood_ticket = relay::mint_room_ticket(kKey, expiry, flood_room);
    std::vector<std::unique_ptr<udp::socket>> flooders;
    std::vector<std::vector<std::uint8_t>> floods;
    for (std::size_t p = 0; p < kFloodPorts; ++p) {
      flooders.push_back(
          std::make_unique<udp::socket>(io, udp::endpoint(asio::ip::make_address_v4("127.0.0.2"), 0)));
      const auto id = numbered_id('x', p);
      const auto cookie = test::join_relay_for_cookie(*flooders.back(), id, kKey, relay, flood_ticket);
      if (!cookie) throw std::runtime_error("a flooder did not register");
      std::vector<std::uint8_t> flood(wire::kMaxRoomPutSize);
      flood.resize(wire::build_room_put_frame(id, *cookie, flood_room, card, flood));
      floods.push_back(std::move(flood));
      flooders.back()->non_blocking(true);
    }

    Load pair(1);
    pair.join(relay);
    Client &a = pair.client(0), &b = pair.client(1);
    b.socket.non_blocking(true);
    std::atomic<bool> flooding{true};
    std::uint64_t flooded = 0;
    std::thread flood_thread([&] {
      const auto t0 = std::chrono::steady_clock::now();
      while (flooding.load(std::memory_order_relaxed)) {
        const double due =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() * kFloodPerSecond;
        for (; static_cast<double>(flooded) < due; ++flooded) {
          boost::system::error_code ignored;
          flooders[flooded % kFloodPorts]->send_to(asio::buffer(floods[flooded % kFloodPorts]), relay, 0,
                                                   ignored);
        }
        std::this_thread::yield();
      }
    });
    int heard = 0;
    std::array<std::uint8_t, 2048> in{};
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kStreamPackets; ++i) {
      const auto at = t0 + std::chrono::microseconds(
                               static_cast<std::int64_t>(i * kStreamSeconds * 1e6 / kStreamPackets));
      std::this_thread::sleep_until(at);
      a.socket.send_to(asio::buffer(a.frame), relay);
      for (boost::system::error_code e; !e;) {
        b.socket.receive(asio::buffer(in), 0, e);
        heard += e ? 0 : 1;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    flooding = false;
    flood_thread.join();
    for (boost::system::error_code e; !e;) {
      b.socket.receive(asio::buffer(in), 0, e);
      heard += e ? 0 : 1;
    }
    const double kept = static_cast<double>(heard) / kStreamPackets;
    state.counters["kept"] = kept;
    std::printf(
        "stream of %d packets under %llu ROOM_PUTs from %zu ports of one host in %.0f s (full table of %zu "
        "rooms of %zu): %d arrived\n",
        kStreamPackets, static_cast<unsigned long long>(flooded), kFloodPorts, kStreamSeconds, kRooms,
        kMembers, heard);
    std::printf("ratio relay_stream_kept_under_room_flood %.3f goal %.2f\n", kept, 0.99);
  }
}
BENCHMARK(BM_RelayStreamUnderARoomFlood)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The frame handler with `senders` engines, each bound to a new room of its own, putting their cards
// in turn, with `filled` rooms already held by other bands. Each iteration is one ROOM_PUT.
void room_puts(benchmark::State& state, std::size_t filled) {
  constexpr std::size_t kSenders = 64;
  relay::RelaySettings settings;
  settings.max_per_address = 1 << 20;
  settings.source_rate = settings.source_burst = 1e12;
  relay::RelayCore core(kKey, relay::HashKey{1, 2, 3}, settings);
  constexpr std::int64_t kSecond = 1'000'000, kSeconds = 1'765'000'000;
  const auto expiry = kSeconds + 3600;
  std::vector<std::uint8_t> frame(wire::kMaxForwardSize);
  const std::vector<std::uint8_t> card(120, 0xCA);
  // Registers `id` at `from` bound to `room`: its cookie.
  const auto join = [&](const wire::RelayId& id, const platform::SocketAddress& from,
                        const wire::RoomId& room) {
    const wire::RegisterNonce nonce{};
    const auto ticket = relay::mint_room_ticket(kKey, expiry, room);
    frame.resize(wire::kMaxForwardSize);
    const auto probe = core.handle({frame.data(), wire::build_register_frame(id, nonce, ticket, frame)}, from,
                                   kSecond, kSeconds);
    if (!probe) throw std::runtime_error("no PROBE");
    wire::ProbeToken token{};
    std::copy_n(probe->bytes.begin() + wire::kRelayHeaderSize, token.size(), token.begin());
    const auto answer = core.handle({frame.data(), wire::build_probe_reply_frame(id, token, nonce, frame)},
                                    from, kSecond, kSeconds);
    const auto registered =
        answer ? wire::split_registered(*wire::classify_relay_frame(answer->bytes)) : std::nullopt;
    if (!registered) throw std::runtime_error("not registered");
    return registered->cookie;
  };
  const auto host = [](char kind, std::size_t n) -> platform::SocketAddress {
    return platform::Ipv4Endpoint{{10, static_cast<std::uint8_t>(kind), static_cast<std::uint8_t>(n >> 8),
                                   static_cast<std::uint8_t>(n)},
                                  4000};
  };
  for (std::size_t i = 0; i < filled; ++i) {
    const auto cookie = join(numbered_id('f', i), host('f', i), numbered_room('f', i));
    frame.resize(wire::build_room_put_frame(numbered_id('f', i), cookie, numbered_room('f', i), card, frame));
    core.handle(frame, host('f', i), kSecond, kSeconds);
  }
  std::vector<std::vector<std::uint8_t>> puts;
  for (std::size_t i = 0; i < kSenders; ++i) {
    const auto cookie = join(numbered_id('s', i), host('s', i), numbered_room('s', i));
    std::vector<std::uint8_t> put(wire::kMaxRoomPutSize);
    put.resize(wire::build_room_put_frame(numbered_id('s', i), cookie, numbered_room('s', i), card, put));
    puts.push_back(std::move(put));
  }
  std::size_t i = 0;
  std::int64_t now = kSecond;
  for (auto _ : state) {
    const auto& put = puts[i % kSenders];
    benchmark::DoNotOptimize(core.handle(put, host('s', i % kSenders), now, kSeconds));
    ++i;
    now += (i % 1024 == 0) ? 1 : 0;  // time goes on, slowly enough that nothing lapses
  }
  if (filled > 0 && core.counters().drops[static_cast<std::size_t>(relay::Drop::RoomTableFull)] == 0)
    state.SkipWithError("the table was not full");
  if (filled == 0 && core.counters().cards_put == 0) state.SkipWithError("no card was kept");
}
void BM_RoomPutEmptyTable(benchmark::State& state) {
  room_puts(state, 0);
}
void BM_RoomPutFullTable(benchmark::State& state) {
  room_puts(state, relay::RelaySettings{}.max_rooms);
}
BENCHMARK(BM_RoomPutEmptyTable);
BENCHMARK(BM_RoomPutFullTable);

const bool kGoals = varnik::bench::add_ratio_goal(
    {"relay_full_table_put_vs_empty", "BM_RoomPutFullTable", "BM_RoomPutEmptyTable", 1.5});

}  // namespace
