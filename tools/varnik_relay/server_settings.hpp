#pragma once
// What the relay service is set up with: where it listens, what it reports and its limits.

#include <optional>
#include <vector>

#include "platform/socket_address.hpp"
#include "relay/relay_core.hpp"

namespace varnik::relay_tool {

struct ServerSettings {
  std::vector<platform::SocketAddress> listen;     // one per family; port 0: one chosen by the system
  std::optional<platform::SocketAddress> metrics;  // a loopback address; none = no endpoint
  unsigned status_seconds = 60;
  relay::RelaySettings relay;  // open mode among them
  // SIGINT and SIGTERM stop the loop, SIGUSR1 prints the status line (for the program, not tests).
  bool handle_signals = false;
};

}  // namespace varnik::relay_tool
