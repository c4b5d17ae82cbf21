/*
 * Finds the public and LAN addresses by asking STUN servers through the engine's own socket, and
 * keeps the last finding for other threads to read. One loop on the discovery thread checks the
 * route, resolves and asks servers, then publishes. DiscoveryState joins it to the receiver: an
 * offered datagram goes into a single slot under the mutex, and a condition variable wakes the
 * waiting loop. The loop holds the engine weakly and the state strongly, so the engine can go away
 * while a lookup still runs. A thread left behind that way is parked in a process-wide list and
 * joined later.
 */
#include "akis/ag/discovery.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "akis/ag/engine_state.hpp"
#include "common/bytes.hpp"
#include "platform/random.hpp"
#include "platform/socket_address_text.hpp"
#include "platform/thread.hpp"

namespace varnik::akis::ag {

using namespace wire;
namespace {

using Clock = std::chrono::steady_clock;

// The lower bound makes the header bytes readable, the upper one lets offer_answer copy the
// datagram into its fixed array. The transaction id is not compared here; ask leaves that to
// parse_binding_response.
bool is_binding_answer(common::Bytes datagram) noexcept {
  if (datagram.size() < kStunHeaderSize || datagram.size() > kStunMaxResponseSize) return false;
  const auto type = static_cast<std::uint16_t>((datagram[0] << 8) | datagram[1]);
  const std::uint32_t cookie = (std::uint32_t{datagram[4]} << 24) | (std::uint32_t{datagram[5]} << 16) |
                               (std::uint32_t{datagram[6]} << 8) | std::uint32_t{datagram[7]};
  return type == kStunBindingSuccess && cookie == kStunMagicCookie;
}

// Both attempts carry the same transaction id, so a late reply to the first request still counts
// during the second. A silent server costs at most 2 x 400 ms.
std::optional<platform::Ipv4Endpoint> ask(const platform::UdpSocket& socket, DiscoveryState& state,
                                          const platform::Ipv4Endpoint& server) {
  StunTransactionId id{};
  if (!platform::fill_random(id)) return std::nullopt;
  const auto request = stun_binding_request(id);
  for (int attempt = 0; attempt < kStunAttempts && !state.stopping(); ++attempt) {
    // Must come before the send: offer_answer refuses whatever arrives while nothing is expected,
    // and a quick reply would be lost.
    state.expect_answers();
    if (!socket.send_to(request, platform::SocketAddress{server})) continue;
    const auto deadline = Clock::now() + kStunAnswerTimeout;
    // An answer that does not parse for this id and server is dropped and the wait goes on towards
    // the same deadline, so strays cannot lengthen an attempt.
    while (auto answer = state.wait_answer(deadline)) {
      if (auto mapped = parse_binding_response(common::Bytes(answer->bytes.data(), answer->size), id, server,
                                               answer->from)) {
        state.stop_expecting();
        return mapped;
      }
    }
  }
  state.stop_expecting();
  return std::nullopt;
}

// The destructor joins because destroying a std::thread that is still joinable ends the program.
struct Lingering {
  std::mutex mutex;
  std::vector<DiscoveryThread> threads;
  ~Lingering() { join_all(); }
  void join_all() {
    std::vector<DiscoveryThread> all;
    {
      // Only the swap is done under the lock; the joins may last as long as a name lookup and
      // would otherwise block let_linger.
      std::lock_guard guard(mutex);
      all.swap(threads);
    }
    for (DiscoveryThread& t : all)
      if (t.thread.joinable()) t.thread.join();
  }
};

Lingering& lingering() {
  static Lingering threads;
  return threads;
}

void run_discovery(std::weak_ptr<EngineShared> weak, std::shared_ptr<DiscoveryState> state,
                   EngineSettings settings, std::uint16_t port) {
  auto next_run = Clock::now();
  std::optional<std::string> lan;
  bool first = true;
  while (!state->stopping()) {
    if (!first && !state->sleep_until(std::min(next_run, Clock::now() + kRouteCheckPeriod))) return;
    // Another LAN address on the route: another network, whose public address is another too.
    std::optional<std::string> route;
    if (settings.lan_probe) route = probe_lan_address(*settings.lan_probe);
    // A route that vanished differs from the last one too, and starts a run. With no probe set
    // both stay empty, so only the period does.
    if (!first && route == lan && Clock::now() < next_run) continue;
    lan = route;

    Discovery found;
    found.lan_address = lan;
    std::vector<platform::Ipv4Endpoint> mapped;
    for (const StunServer& server : settings.stun_servers) {
      // Two answers are enough to tell the NAT kind, so further servers are not asked.
      if (mapped.size() >= 2 || state->stopping()) break;
      const auto address = platform::resolve_ipv4(server.host, server.port);  // may take long
      if (!address) continue;
      // Taken after the lookup and dropped at the end of each pass, so a slow lookup never keeps
      // the engine alive.
      const std::shared_ptr<EngineShared> engine = weak.lock();
      if (!engine) return;
      if (auto answer = ask(engine->socket, *state, *address)) mapped.push_back(*answer);
    }
    if (state->stopping()) return;
    if (!mapped.empty()) found.external_address = mapped.front();
    // The same socket seen from two servers: ports 40000 and 40000 on one address give Cone, 40000
    // and 40001 give Symmetric. With a single answer the kind stays Unknown.
    if (mapped.size() >= 2) found.nat_kind = mapped[0] == mapped[1] ? NatKind::Cone : NatKind::Symmetric;
    // publish stands first so that it runs in every case; the first run is logged even when it
    // found nothing.
    if (state->publish(found) || first) {
      if (const std::shared_ptr<EngineShared> engine = weak.lock()) {
        engine->log(first ? startup_line(port, found) : "Adresler degisti: " + startup_line(port, found));
      }
    }
    first = false;
    next_run = Clock::now() + kRediscoveryPeriod;
  }
}

}  // namespace

Discovery DiscoveryState::found() const {
  std::lock_guard guard(mutex_);
  return found_;
}

bool DiscoveryState::offer_answer(common::Bytes datagram, const platform::SocketAddress& from) noexcept {
  if (!is_binding_answer(datagram)) return false;
  std::lock_guard guard(mutex_);
  if (!expecting_) return false;
  Answer answer;
  std::memcpy(answer.bytes.data(), datagram.data(), datagram.size());
  answer.size = datagram.size();
  answer.from = from;
  // One slot only: a newer answer replaces one not yet read.
  answer_ = answer;
  wake_.notify_all();
  return true;
}

void DiscoveryState::stop() noexcept {
  {
    // Setting the flag under the mutex keeps a waiter from testing it, missing the notify and then
    // sleeping on to its deadline.
    std::lock_guard guard(mutex_);
    stopping_.store(true);
  }
  wake_.notify_all();
}

void DiscoveryState::expect_answers() {
  std::lock_guard guard(mutex_);
  expecting_ = true;
  answer_.reset();
}

std::optional<DiscoveryState::Answer> DiscoveryState::wait_answer(Clock::time_point deadline) {
  std::unique_lock guard(mutex_);
  wake_.wait_until(guard, deadline, [&] { return answer_.has_value() || stopping_.load(); });
  std::optional<Answer> answer;
  // The swap empties the slot, so each answer is handed out once. One that arrived before a stop
  // is still returned.
  answer.swap(answer_);
  return answer;
}

void DiscoveryState::stop_expecting() {
  std::lock_guard guard(mutex_);
  expecting_ = false;
  answer_.reset();
}

bool DiscoveryState::sleep_until(Clock::time_point deadline) {
  std::unique_lock guard(mutex_);
  return !wake_.wait_until(guard, deadline, [&] { return stopping_.load(); });
}

bool DiscoveryState::publish(const Discovery& discovery) {
  std::lock_guard guard(mutex_);
  if (found_ == discovery) return false;  // nothing found is what was known before the first
  found_ = discovery;
  // Raised under the same lock as the finding, so a reader that sees the new version gets at least
  // that finding from found().
  version_.fetch_add(1);
  return true;
}

std::optional<std::string> probe_lan_address(const std::string& probe) {
  const auto target = platform::parse_ip_and_port(probe, 80);
  if (!target || !std::holds_alternative<platform::Ipv4Endpoint>(*target)) return std::nullopt;
  auto socket = platform::UdpSocket::bind_any_ipv4();
  // Connecting a UDP socket only makes the system choose a route, which fills in the local address
  // read next.
  if (!socket.ok() || !socket.value().connect(*target)) return std::nullopt;
  const auto local = socket.value().local_address();
  if (!local) return std::nullopt;
  if (const auto* v4 = std::get_if<platform::Ipv4Endpoint>(&*local)) {
    if (v4->address == std::array<std::uint8_t, 4>{} || v4->address[0] == 127) return std::nullopt;
  } else {
    const auto& v6 = std::get<platform::Ipv6Endpoint>(*local);
    std::array<std::uint8_t, 16> loopback{};
    loopback[15] = 1;
    if (v6.address == std::array<std::uint8_t, 16>{} || v6.address == loopback) return std::nullopt;
  }
  return platform::ip_text(*local);
}

// With nothing found on port 50000: "UDP 50000 acildi; dis adres None, NAT Bilinmiyor, LAN None".
std::string startup_line(std::uint16_t port, const Discovery& d) {
  const char* kind = d.nat_kind == NatKind::Cone        ? "Koni"
                     : d.nat_kind == NatKind::Symmetric ? "Simetrik"
                                                        : "Bilinmiyor";
  const std::string external =
      d.external_address ? "Some(" + platform::to_text(*d.external_address) + ")" : "None";
  const std::string lan = d.lan_address ? "Some(\"" + *d.lan_address + "\")" : "None";
  return "UDP " + std::to_string(port) + " acildi; dis adres " + external + ", NAT " + kind + ", LAN " + lan;
}

DiscoveryThread start_discovery(const std::shared_ptr<EngineShared>& engine, const EngineSettings& settings,
                                std::uint16_t port) {
  DiscoveryThread started;
  EngineSettings kept;
  kept.stun_servers = settings.stun_servers;
  kept.lan_probe = settings.lan_probe;
  started.thread = platform::start_named_thread(
      "varnik-akis-kesif", [weak = std::weak_ptr<EngineShared>(engine), state = engine->discovery, kept, port,
                            done = started.done] {
        run_discovery(weak, state, kept, port);
        // Set last, so that let_linger joins only threads with nothing left to do.
        done->store(true);
      });
  return started;
}

void let_linger(DiscoveryThread thread) {
  Lingering& all = lingering();
  std::vector<DiscoveryThread> finished;
  {
    std::lock_guard guard(all.mutex);
    all.threads.push_back(std::move(thread));
    // Threads still running move to the front: running, done, running becomes running, running,
    // done, and the tail from `ended` is taken out to be joined after the lock is released.
    const auto ended = std::stable_partition(all.threads.begin(), all.threads.end(),
                                             [](const DiscoveryThread& t) { return !t.done->load(); });
    std::move(ended, all.threads.end(), std::back_inserter(finished));
    all.threads.erase(ended, all.threads.end());
  }
  for (DiscoveryThread& t : finished)
    if (t.thread.joinable()) t.thread.join();  // its body has returned: this takes no time
}

void join_lingering_threads() {
  lingering().join_all();
}

}  // namespace varnik::akis::ag
