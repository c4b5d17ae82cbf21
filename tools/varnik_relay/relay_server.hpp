#pragma once
// The relay as a network service: one UDP socket per listening address, read by a single-threaded
// event loop that passes every datagram to the frame handler and sends what it answers; a status
// line on a timer and on SIGUSR1; and, when asked, the counters over HTTP on a loopback address.

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "platform/socket_address.hpp"
#include "relay/relay_core.hpp"
#include "varnik_relay/relay_report.hpp"
#include "varnik_relay/server_settings.hpp"

namespace varnik::relay_tool {

class RelayServer {
 public:
  // Where the key comes from once everything is bound (a key file, say): an error is one line.
  using KeySource = std::function<common::Result<relay::RelayKey, std::string>()>;

  // Binds every socket and the metrics endpoint, then asks `key` for the key, so that a relay that
  // cannot start has touched nothing; nothing is read before `run`. The tables and source buckets
  // are keyed with a random key of this start. Status lines go to `status_out` (none: not printed).
  // An error is one line naming the address. Main thread; allocates.
  static common::Result<std::unique_ptr<RelayServer>, std::string> start(const ServerSettings& settings,
                                                                         const KeySource& key,
                                                                         std::FILE* status_out);
  // The same with a key at hand.
  static common::Result<std::unique_ptr<RelayServer>, std::string> start(const ServerSettings& settings,
                                                                         const relay::RelayKey& key,
                                                                         std::FILE* status_out);
  ~RelayServer();
  RelayServer(const RelayServer&) = delete;
  RelayServer& operator=(const RelayServer&) = delete;

  // The bound addresses, in the order given, with the ports the system chose. Any thread.
  const std::vector<platform::SocketAddress>& addresses() const noexcept;
  std::optional<platform::SocketAddress> metrics_address() const noexcept;

  // Runs the loop on the calling thread until `stop` or a stop signal. Call once.
  void run();
  // Ends `run` soon. Any thread; does not allocate.
  void stop() noexcept;

  // The counters so far. The loop's thread, or any thread once `run` has returned.
  RelayFigures figures() const;

  struct State;

 private:
  explicit RelayServer(std::unique_ptr<State> state) noexcept;
  std::unique_ptr<State> state_;
};

}  // namespace varnik::relay_tool
