#pragma once
// A small HTTP endpoint on a loopback address that answers GET /metrics with the text a callback
// makes, on the event loop it is given. One request per connection; slow or oversized requests are
// cut off, and only a few connections are served at once.

#include <boost/asio/io_context.hpp>

#include <functional>
#include <memory>
#include <string>

#include "common/result.hpp"
#include "platform/socket_address.hpp"

namespace varnik::relay_tool {

// Connections at once; those still sending their heads share fewer places and have less time
// (platform::WaitingHeads, platform::kHeadDeadline). An answer must be taken within the seconds.
inline constexpr std::size_t kMaxMetricsConnections = 16;
inline constexpr int kMetricsRequestSeconds = 5;

class MetricsEndpoint {
 public:
  // Listens on `address` (the caller has checked that it is loopback) and serves on `io`, whose
  // thread calls `text` for every answer. Main thread; allocates.
  static common::Result<std::unique_ptr<MetricsEndpoint>, std::string> start(
      boost::asio::io_context& io, const platform::SocketAddress& address, std::function<std::string()> text);
  ~MetricsEndpoint();
  MetricsEndpoint(const MetricsEndpoint&) = delete;
  MetricsEndpoint& operator=(const MetricsEndpoint&) = delete;

  // The bound address, with the port the system chose for port 0. Any thread.
  const platform::SocketAddress& address() const noexcept;

  struct State;

 private:
  explicit MetricsEndpoint(std::shared_ptr<State> state) noexcept;
  std::shared_ptr<State> state_;
};

}  // namespace varnik::relay_tool
