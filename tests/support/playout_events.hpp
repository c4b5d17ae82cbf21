#pragma once
// What the playout control did, read back from a receiver's per-block observations.

#include <cstddef>
#include <span>

#include "support/sim_receiver.hpp"

namespace varnik::test {

struct PlayoutEvents {
  std::size_t starts = 0;     // buffering → playing
  std::size_t underruns = 0;  // playing → buffering because a block ran short of audio
  std::size_t resyncs = 0;    // fade-outs that ended in a skip ahead
  std::size_t drops = 0;      // single frames dropped while playing
};

// True when block `k` of `observations` carried out a resynchronisation: the block before ended
// still playing but fully faded out (only a pending resynchronisation does that).
bool is_resync_block(std::span<const BlockObservation> observations, std::size_t k) noexcept;

// Counts the events in observations [from, end).
PlayoutEvents count_events(std::span<const BlockObservation> observations, std::size_t from = 0) noexcept;

}  // namespace varnik::test
