/*
 * Turns per-block observations into event counts by comparing each block's state with its start
 * and with the block before.
 */
#include "support/playout_events.hpp"

namespace varnik::test {

bool is_resync_block(std::span<const BlockObservation> observations, std::size_t k) noexcept {
  if (k == 0 || k >= observations.size()) return false;
  const BlockObservation& before = observations[k - 1];
  return before.playing && before.fade_gain <= 0.0f;
}

PlayoutEvents count_events(std::span<const BlockObservation> observations, std::size_t from) noexcept {
  PlayoutEvents e;
  for (std::size_t k = from; k < observations.size(); ++k) {
    const BlockObservation& o = observations[k];
    // The skipped counter is cumulative, so the block before `from` serves as baseline.
    const std::uint64_t skipped_before = k == 0 ? 0 : observations[k - 1].counters.skipped;
    if (is_resync_block(observations, k)) {
      ++e.resyncs;
      // Frames skipped by a resynchronisation stay out of drops, and its state changes out of
      // starts and underruns.
      continue;
    }
    if (!o.playing_before && o.playing) ++e.starts;
    if (o.playing_before && !o.playing) ++e.underruns;
    if (o.counters.skipped > skipped_before) e.drops += o.counters.skipped - skipped_before;
  }
  return e;
}

}  // namespace varnik::test
