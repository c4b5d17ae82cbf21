#pragma once
// What the relay tells its operator: a one-line status and the same counters in Prometheus text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "relay/relay_core.hpp"

namespace varnik::relay_tool {

struct RelayFigures {
  relay::RelayCounters core;
  std::size_t registrations = 0;
  std::size_t rooms = 0, cards = 0;  // held now
  std::uint64_t received = 0;        // datagrams read from the sockets
  std::uint64_t send_failed = 0;     // answers the system would not send (a full buffer, say)
};

// The name of a drop reason as the metrics and the status line give it ("source_over_budget").
// Any thread; does not allocate.
std::string_view drop_name(relay::Drop why) noexcept;

// "registrations 3, rooms 1, cards 3, received 1200, probes 4, registered 9, delivered 1100, cards
// put 40, cards sent 80, dropped 96 (bad_ticket 2, source_over_budget 94)"; only reasons that
// happened are listed. Any thread; allocates.
std::string status_text(const RelayFigures& f);

// The Prometheus text exposition (format 0.0.4) of the same figures. Any thread; allocates.
std::string prometheus_text(const RelayFigures& f);

}  // namespace varnik::relay_tool
