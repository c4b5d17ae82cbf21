// The relay's event loop against a bare UDP echo loop, both on loopback in the same run, both
// single-threaded, both driven by the same clients:
//  - throughput: 100 registered pairs, each keeping a few datagrams in flight; every datagram a pair
//    receives is sent on again. The relay forwards A's FORWARD to B as a DELIVER; the echo sends the
//    datagram back to its sender. Goal: the relay's datagrams a second at least 0.7 of the echo's.
//  - latency: one pair, one datagram in flight; the time from the send to the arrival through one
//    hop, median and 99th percentile, for each; the relay's added latency per hop is the difference.
// The relay's budgets are set out of the way: the figures are of the forwarding itself.

#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "akis/wire/relay_frame.hpp"
#include "support/net/relay_service.hpp"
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

}  // namespace
