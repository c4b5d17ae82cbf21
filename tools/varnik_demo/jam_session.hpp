#pragma once
// One jam: two instances A and B in two varnik-host processes on one sample clock, joined as peers
// over loopback (directly, or through the impairment proxy), each playing its own generated tune.
// Prints a status line per direction every second, then measures what arrived.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "varnik_demo/control_link.hpp"
#include "varnik_demo/impairment_proxy.hpp"
#include "varnik_demo/lag_estimate.hpp"

namespace varnik::demo {

// A relay both instances are given, and how long their direct path stays blocked from the start
// (the engines then carry the audio through the relay until it opens).
struct RelayRoute {
  std::string address;  // "a.b.c.d:port"; empty: no relay
  std::string ticket;   // hex
  double direct_blocked_seconds = 0;
};

struct SessionConfig {
  std::filesystem::path host_program, plugin, out_dir;
  unsigned latency_mode = 0;
  std::uint32_t rate = 48000;
  std::size_t block = 128;
  double seconds = 20;
  Impairment impairment;
  bool live_status = true;  // the per-second status lines
  RelayRoute relay;
};

// How one instance's audio reached the other.
struct DirectionResult {
  LagTrack lag;           // where the talker's tune sits in the listener's output, window by window
  double capture_ms = 0;  // one host block: how long a sample is in the host before it is handed over
  PeerRow row;            // the listener's last status row for the talker

  // One-way latency from a lag: from the moment a sample entered the talker's host to the moment
  // the listener's host played it.
  double latency_of(double lag_ms) const noexcept { return lag_ms + capture_ms; }
  // The median latency; nothing when no window was measured.
  std::optional<double> latency_ms() const noexcept {
    return lag.median_ms ? std::optional<double>(latency_of(*lag.median_ms)) : std::nullopt;
  }
  double lost_percent() const noexcept { return share_of_sent(row.lost); }
  double concealed_percent() const noexcept { return share_of_sent(row.concealed); }

 private:
  // Frames the talker sent: those received and those lost.
  double share_of_sent(std::uint64_t frames) const noexcept {
    const auto sent = row.received + row.lost;
    return sent ? 100.0 * static_cast<double>(frames) / static_cast<double>(sent) : 0.0;
  }
};

// What one instance's host left behind.
struct InstanceResult {
  std::optional<double> cpu_percent;  // of one core, while the tunes play
  std::filesystem::path output, log;
  std::string timing;  // the host's notes on its timing (no real-time priority, late blocks), if any
  std::string tune;    // what it was fed: the tune's file
};

struct SessionResult {
  DirectionResult a_to_b, b_to_a;
  InstanceResult a, b;
  double floor_ms = 0;  // 5 ms framing + 2.5 ms codec look-ahead + one block to capture, one to play
  std::optional<DirectionCounts> proxy_a_to_b, proxy_b_to_a;
};

// How the talker's tune (`talker_in`) came out of the listener's host (`listener_out`, which is
// `listener_in` with the peers on top), from the third second on, with the listener's last status row
// for the talker. Any thread; allocates.
DirectionResult measure_direction(const std::vector<float>& talker_in, const std::vector<float>& listener_in,
                                  const std::vector<float>& listener_out, const std::optional<PeerRow>& row,
                                  std::uint32_t rate, std::size_t block);

// The latency floor for a host block size: framing, look-ahead and two host blocks, in ms.
double latency_floor_ms(std::uint32_t rate, std::size_t block) noexcept;

// Runs the jam to its end. Progress and status lines go to `progress`. Blocks for the jam's
// length plus start-up; allocates. An error text when a host cannot start or fails.
common::Result<SessionResult, std::string> run_session(const SessionConfig& config, std::FILE* progress);

// "A -> B  direct  RTT 0.3 ms  jitter ..." for the listener's row about the talker.
std::string status_line(const std::string& direction, const std::optional<PeerRow>& row);

}  // namespace varnik::demo
