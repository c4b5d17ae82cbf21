/*
 * Binds a relay's UDP sockets and drives them from one event loop. Starting goes in a fixed order:
 * sockets, metrics endpoint, random hash key, relay key, then the core, so a failure at any step
 * returns before the core exists. Once running, a readable socket leads to a batch of reads; each
 * datagram goes through the core, and an answer leaves by the socket of its destination's family.
 * Handlers share one state object without locks, which holds because only the thread inside `run`
 * executes them. Stopping ends the loop but leaves the counters readable.
 */
#include "varnik_relay/relay_server.hpp"

#include <sodium.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include <array>
#include <chrono>
#include <csignal>
#include <list>

#include "platform/clock.hpp"
#include "platform/random.hpp"
#include "platform/socket_address_text.hpp"
#include "varnik_relay/asio_address.hpp"
#include "varnik_relay/metrics_endpoint.hpp"

namespace varnik::relay_tool {

namespace asio = boost::asio;
using udp = asio::ip::udp;

namespace {

// Larger than any relay frame, so that a longer datagram, cut to the buffer, is still too long to
// be taken for one.
constexpr std::size_t kReceiveBufferSize = 2048;
// Strictly greater: at equality, an overlong datagram cut to the buffer would have exactly the
// length of the largest frame.
static_assert(kReceiveBufferSize > akis::wire::kMaxForwardSize);
// Datagrams read from one socket before the loop looks at its other work.
constexpr int kReadsPerTurn = 64;
// 4 MiB, asked for in each direction on each socket.
constexpr int kSocketBufferBytes = 4 * 1024 * 1024;
constexpr auto kSweepPeriod = std::chrono::seconds(5);

}  // namespace

// Handlers capture this object's address, so it stays on the heap and never moves. `io` is
// declared before the sockets, timers, signals and metrics built on it, so it is destroyed after
// them; keep that order.
struct RelayServer::State {
  State(const ServerSettings& s, std::FILE* out) : settings(s), status_out(out) {}

  struct Listener {
    explicit Listener(asio::io_context& io) : socket(io) {}
    udp::socket socket;
    bool v6 = false;
  };

  ServerSettings settings;
  asio::io_context io{1};
  std::optional<relay::RelayCore> core;  // made once the sockets are bound and the key is read
  std::FILE* status_out;
  std::list<Listener> listeners;  // stable addresses for the handlers
  std::vector<platform::SocketAddress> bound;
  asio::steady_timer status_timer{io};
  asio::steady_timer sweep_timer{io};
  asio::signal_set signals{io};
  std::unique_ptr<MetricsEndpoint> metrics;
  // One buffer serves all listeners: a datagram is handled and its answer sent before the next
  // read overwrites it.
  std::array<std::uint8_t, kReceiveBufferSize> buffer{};
  std::uint64_t received = 0, send_failed = 0;

  // Needs `core`, so it may be called only after a successful start. The values fill RelayFigures
  // by position; swapping two of the same type would still compile.
  RelayFigures figures() const {
    return {core->counters(), core->registrations(), core->rooms(), core->cards(), received, send_failed};
  }

  void print_status() {
    if (status_out == nullptr) return;
    std::fprintf(status_out, "status: %s\n", status_text(figures()).c_str());
    // Flushed so that the line shows at once even when the output is a pipe or a file.
    std::fflush(status_out);
  }

  // Start refuses two addresses of one family, so the first match is the only one.
  udp::socket* socket_for(const platform::SocketAddress& to) {
    const bool v6 = std::holds_alternative<platform::Ipv6Endpoint>(to);
    for (auto& l : listeners)
      if (l.v6 == v6) return &l.socket;
    return nullptr;
  }

  // Reads until the socket is empty or the turn is used up. With 150 datagrams waiting and no
  // errors, three turns read 64, 64 and 22, and the timers and other sockets get their chance
  // between them.
  void read_some(Listener& l) {
    for (int i = 0; i < kReadsPerTurn; ++i) {
      udp::endpoint from;
      boost::system::error_code error;
      const std::size_t n = l.socket.receive_from(asio::buffer(buffer), from, 0, error);
      if (error == asio::error::would_block || error == asio::error::try_again) return;
      if (error) continue;  // an error queued on the socket (an ICMP report, say): read on
      ++received;
      const auto out = core->handle(common::Bytes(buffer.data(), n), from_asio(from.address(), from.port()),
                                    platform::monotonic_micros(), platform::wall_clock_seconds());
      if (!out) continue;
      udp::socket* socket = socket_for(out->to);
      if (socket == nullptr) {
        ++send_failed;  // a destination of a family this relay does not listen on
        continue;
      }
      // The socket is non-blocking, so a full send buffer gives an error here instead of stalling
      // the loop; the answer is counted and dropped, not retried.
      socket->send_to(asio::buffer(out->bytes.data(), out->bytes.size()),
                      udp::endpoint(to_asio_address(out->to), platform::port_of(out->to)), 0, error);
      if (error) ++send_failed;
    }
  }

  void wait_readable(Listener& l) {
    // A wait fires once, so the handler arms the next one after reading. If datagrams are left
    // over, that wait completes straight away.
    l.socket.async_wait(udp::socket::wait_read, [this, &l](const boost::system::error_code& error) {
      if (error) return;  // closed
      read_some(l);
      wait_readable(l);
    });
  }

  void arm_status() {
    status_timer.expires_after(std::chrono::seconds(settings.status_seconds));
    status_timer.async_wait([this](const boost::system::error_code& error) {
      if (error) return;
      print_status();
      arm_status();
    });
  }

  // Sweeps run on the loop's thread, never during a `handle` call, and use the same monotonic
  // clock as it does.
  void arm_sweep() {
    sweep_timer.expires_after(kSweepPeriod);
    sweep_timer.async_wait([this](const boost::system::error_code& error) {
      if (error) return;
      core->sweep(platform::monotonic_micros());
      arm_sweep();
    });
  }

  void wait_signal() {
    signals.async_wait([this](const boost::system::error_code& error, int number) {
      if (error) return;
      // Runs as an ordinary loop handler, not in signal context, so printing is allowed. The wait
      // must be armed again or a later signal would go unhandled.
      if (number == SIGUSR1) {
        print_status();
        wait_signal();
        return;
      }
      if (status_out != nullptr) std::fprintf(status_out, "stopping (signal %d)\n", number);
      print_status();
      io.stop();
    });
  }
};

common::Result<std::unique_ptr<RelayServer>, std::string> RelayServer::start(const ServerSettings& settings,
                                                                             const relay::RelayKey& key,
                                                                             std::FILE* status_out) {
  // Capturing by reference is enough because the source is called before start returns. It hands
  // out a copy, so the wiping below leaves the caller's key intact.
  return start(settings, KeySource([&key]() -> common::Result<relay::RelayKey, std::string> { return key; }),
               status_out);
}

common::Result<std::unique_ptr<RelayServer>, std::string> RelayServer::start(const ServerSettings& settings,
                                                                             const KeySource& key,
                                                                             std::FILE* status_out) {
  // Answers leave from the socket of their destination's family: one socket a family.
  for (std::size_t a = 0; a < settings.listen.size(); ++a) {
    // Compares each pair once by variant alternative: two IPv4 addresses are refused even if their
    // ports differ.
    for (std::size_t b = a + 1; b < settings.listen.size(); ++b) {
      if (settings.listen[a].index() == settings.listen[b].index())
        return "listen: one address per family (" + platform::to_text(settings.listen[a]) + " and " +
               platform::to_text(settings.listen[b]) + ")";
    }
  }
  auto s = std::make_unique<State>(settings, status_out);
  for (const auto& address : settings.listen) {
    auto& l = s->listeners.emplace_back(s->io);
    l.v6 = std::holds_alternative<platform::Ipv6Endpoint>(address);
    const udp::endpoint at(to_asio_address(address), platform::port_of(address));
    boost::system::error_code error;
    // Each later step runs only if those before it succeeded, so `error` keeps the first failure.
    // IPv6-only has to be set before binding.
    l.socket.open(at.protocol(), error);
    // Each family has a socket of its own, so an IPv6 socket takes IPv6 only.
    if (!error && l.v6) l.socket.set_option(asio::ip::v6_only(true), error);
    if (!error) l.socket.bind(at, error);
    // Without this, the read that finds the socket empty would block the whole loop.
    if (!error) l.socket.non_blocking(true, error);
    if (error) return "cannot listen on " + platform::to_text(address) + ": " + error.message();
    boost::system::error_code ignored;  // a smaller buffer only means earlier drops under bursts
    l.socket.set_option(asio::socket_base::receive_buffer_size(kSocketBufferBytes), ignored);
    l.socket.set_option(asio::socket_base::send_buffer_size(kSocketBufferBytes), ignored);
    // Asked of the socket because port 0 in the settings becomes a real port only at binding.
    const udp::endpoint local = l.socket.local_endpoint(error);
    if (error) return "cannot read the address of " + platform::to_text(address) + ": " + error.message();
    s->bound.push_back(from_asio(local.address(), local.port()));
  }
  if (settings.metrics) {
    // The callback reads the core, which does not exist yet; it is made before start returns, and
    // the loop runs only after that.
    State* raw = s.get();
    auto endpoint =
        MetricsEndpoint::start(s->io, *settings.metrics, [raw] { return prometheus_text(raw->figures()); });
    if (!endpoint.ok()) return endpoint.error();
    s->metrics = std::move(endpoint).value();
  }
  relay::HashKey hash_key{};
  if (!platform::fill_random(hash_key)) return std::string("the system's random source failed");
  auto relay_key = key();
  if (!relay_key.ok()) return relay_key.error();
  s->core.emplace(relay_key.value(), hash_key, settings.relay);
  // sodium_memzero is used because a plain memset on memory about to die may be optimised away.
  sodium_memzero(relay_key.value().data(), relay_key.value().size());
  sodium_memzero(hash_key.data(), hash_key.size());
  return std::unique_ptr<RelayServer>(new RelayServer(std::move(s)));
}

RelayServer::RelayServer(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}

RelayServer::~RelayServer() {
  // The endpoint is dropped while the loop and the state its callback reads still exist.
  state_->io.stop();
  state_->metrics.reset();
}

const std::vector<platform::SocketAddress>& RelayServer::addresses() const noexcept {
  return state_->bound;
}

std::optional<platform::SocketAddress> RelayServer::metrics_address() const noexcept {
  if (!state_->metrics) return std::nullopt;
  return state_->metrics->address();
}

void RelayServer::run() {
  State& s = *state_;
  for (auto& l : s.listeners)
    s.wait_readable(l);
  s.arm_status();
  s.arm_sweep();
  if (s.settings.handle_signals) {
    s.signals.add(SIGINT);
    s.signals.add(SIGTERM);
    s.signals.add(SIGUSR1);
    s.wait_signal();
  }
  // The timers re-arm themselves, so the loop does not run out of work and returns on a stop. A
  // stop made before this call makes it return at once.
  s.io.run();
}

void RelayServer::stop() noexcept {
  state_->io.stop();
}

RelayFigures RelayServer::figures() const {
  return state_->figures();
}

}  // namespace varnik::relay_tool
