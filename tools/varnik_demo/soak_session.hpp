#pragma once
// A soak: two instances A and B in two varnik-host processes playing sines for many minutes, each
// with up to 16 entries in its peer table that all stand for the other instance. Every entry is
// reached through an impairment proxy of its own, so that each has an address of its own: the
// engine seals a frame once and sends it to every entry, and the listener, which tries the entry
// at the datagram's exact address first, opens each copy with the entry it came for. (A duplicated
// copy would be tried on the other entries next, and one of them could take it and the proxy's
// address with it: soaks with several entries go without --duplicate.) Once a minute a status line
// per instance says how many entries it still hears; the hosts' memory, threads and descriptors
// are for the caller to watch (scripts/soak).

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "varnik_demo/control_link.hpp"
#include "varnik_demo/impairment_proxy.hpp"

namespace varnik::demo {

struct SoakConfig {
  std::filesystem::path host_program, plugin, out_dir;
  unsigned latency_mode = 0;
  std::uint32_t rate = 48000;
  std::size_t block = 128;
  unsigned minutes = 1;
  std::size_t peers = 16;  // entries per instance, 1..16
  Impairment impairment;   // every proxy applies it, each with its own seed (the seed plus its index)
};

// How one instance heard its peer entries over one minute: the rises of the status counters.
struct MinuteTally {
  std::size_t entries = 0;                                             // rows in its status
  std::size_t heard = 0;                                               // entries whose received count rose
  std::uint64_t received = 0, lost = 0, concealed = 0, underruns = 0;  // summed over the entries
  double min_buffer_ms = 0, max_buffer_ms = 0, max_rtt_ms = 0;         // over the entries, at the end
};

// The tally between two status snapshots; rows are matched by kimlik, and a row that `before`
// lacks counts from zero. Any thread; allocates.
MinuteTally tally_minute(const std::vector<PeerRow>& before, const std::vector<PeerRow>& now);

struct SoakResult {
  MinuteTally last_a, last_b;  // the last minute: what A and B still heard
  std::size_t peers = 0;
  DirectionCounts proxies_a_to_b, proxies_b_to_a;  // summed over the proxies
  std::string timing_a, timing_b;                  // the hosts' notes on late blocks, if any
  std::filesystem::path log_a, log_b;

  // Whether, in the last minute, both instances heard every one of their entries.
  bool all_heard() const noexcept {
    return last_a.entries == peers && last_a.heard == peers && last_b.entries == peers &&
           last_b.heard == peers;
  }
};

// Runs the soak to its end: "minute K" status lines go to `progress` once a minute. Blocks for the
// soak's length plus start-up; allocates. An error text when a host cannot start, fails or ends
// early, or when a stop was requested.
common::Result<SoakResult, std::string> run_soak(const SoakConfig& config, std::FILE* progress);

}  // namespace varnik::demo
