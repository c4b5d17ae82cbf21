#pragma once
// Discovery of the engine's own addresses: the public one through STUN (on the engine's socket, so
// the mapping is the one peers will see) and the LAN one through the route to a probe address
// (nothing is sent to it). It runs on a thread of its own ("varnik-akis-kesif") once the engine
// has started, so that no host thread waits on the network or on a name lookup: the receiver hands
// it the STUN answers that arrive on the socket. It runs again every few minutes, and at once when
// the route to the probe address names another LAN address (another network), so that what the
// engine tells of itself follows a network change.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "akis/ag/engine_settings.hpp"
#include "akis/wire/stun.hpp"
#include "common/bytes.hpp"
#include "platform/socket_address.hpp"
#include "platform/udp_socket.hpp"

namespace varnik::akis::ag {

struct EngineShared;

enum class NatKind : std::uint8_t { Cone = 0, Symmetric = 1, Unknown = 2 };

struct Discovery {
  std::optional<platform::Ipv4Endpoint> external_address;
  NatKind nat_kind = NatKind::Unknown;
  std::optional<std::string> lan_address;
  friend bool operator==(const Discovery&, const Discovery&) = default;
};

inline constexpr auto kStunAnswerTimeout = std::chrono::milliseconds(400);
inline constexpr int kStunAttempts = 2;
// Discovery runs again this often, and the route is looked at this often.
inline constexpr auto kRediscoveryPeriod = std::chrono::minutes(5);
inline constexpr auto kRouteCheckPeriod = std::chrono::seconds(15);

// What discovery last found, the STUN answers on their way to it, and its stop: shared by the
// engine's control side, its receiver and the discovery thread.
class DiscoveryState {
 public:
  // What was found, and a version that grows at each finding that changed it (0: nothing yet). Any
  // thread; takes the lock briefly; found() allocates.
  Discovery found() const;
  std::uint64_t version() const noexcept { return version_.load(); }

  // The receiver's offer of a datagram: taken (true) when it is a STUN binding answer and
  // discovery waits for one. Receiver thread; takes the lock briefly; never allocates.
  bool offer_answer(common::Bytes datagram, const platform::SocketAddress& from) noexcept;

  // Ends the discovery thread's waits. Any thread.
  void stop() noexcept;

  // The discovery thread's side.
  struct Answer {
    std::array<std::uint8_t, wire::kStunMaxResponseSize> bytes{};
    std::size_t size = 0;
    platform::SocketAddress from;
  };
  // Starts expecting answers (dropping any older one), waits for one until `deadline`; none on
  // time-out or stop. Discovery thread; blocks.
  void expect_answers();
  std::optional<Answer> wait_answer(std::chrono::steady_clock::time_point deadline);
  void stop_expecting();
  // Waits until `deadline` or stop; false on stop. Discovery thread; blocks.
  bool sleep_until(std::chrono::steady_clock::time_point deadline);
  bool stopping() const noexcept { return stopping_.load(); }
  // Publishes a finding; true when it changed what was known. Discovery thread.
  bool publish(const Discovery& discovery);

 private:
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  Discovery found_;
  std::atomic<std::uint64_t> version_{0};
  std::atomic<bool> stopping_{false};
  bool expecting_ = false;
  std::optional<Answer> answer_;
};

// The local IP on the route to `probe` (an IPv4 literal), unless unspecified or loopback. Any
// thread; sends nothing.
std::optional<std::string> probe_lan_address(const std::string& probe);

// "UDP {port} acildi; dis adres {external}, NAT {kind}, LAN {lan}".
std::string startup_line(std::uint16_t port, const Discovery& discovery);

// An engine's discovery thread, and whether its body has ended.
struct DiscoveryThread {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
};

// Starts the discovery thread of an engine: it holds the engine's shared state only while it asks
// a server, never across a name lookup or a wait between runs. Set-up thread; allocates.
DiscoveryThread start_discovery(const std::shared_ptr<EngineShared>& engine, const EngineSettings& settings,
                                std::uint16_t port);

// Takes a discovery thread whose engine is gone (its state told to stop): it ends by itself at its
// next look at the stop (a name lookup in progress runs out first), and is joined here, at a later
// call, or by join_lingering_threads. Any thread; never waits on the network; allocates.
void let_linger(DiscoveryThread thread);
// Joins every lingering thread. Called when the module is unloaded (and at the program's exit).
// Blocks until their lookups end.
void join_lingering_threads();

}  // namespace varnik::akis::ag
