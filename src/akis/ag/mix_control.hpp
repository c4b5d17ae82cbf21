#pragma once
// The words the control side and the audio thread share about the peers' mix as a whole: its master
// level and whether the limiter works on it (set by the control side), what the mix did since the
// status last looked (raised by the audio thread, taken by the status), and the host's block. One
// per engine, so every endpoint of an instance plays with the same settings. Each field is
// independent and read or written whole without locks.

#include <atomic>
#include <cstdint>

namespace varnik::akis::ag {

// The master level is a level in dB within these, 0 dB by default.
inline constexpr float kMinMixLevelDb = -60.0f;
inline constexpr float kMaxMixLevelDb = 12.0f;
// A block longer than this is no host's (a second even at the lowest rate the audio path takes).
inline constexpr std::uint32_t kMaxHostBlockUs = 1'000'000;

struct MixControl {
  // Control side.
  std::atomic<float> master_gain{1.0f};  // linear target, from the level in dB
  std::atomic<bool> limiter_on{true};
  // Audio thread raises these; the status takes them (take_mix_reading).
  std::atomic<float> peak{0.0f};          // largest magnitude of the mix played, after master and limiter
  std::atomic<float> reduction_db{0.0f};  // largest gain reduction of the limiter, dB, >= 0
  std::atomic<bool> clipped{false};       // a sample of the mix played reached full scale
  // Audio thread: the longest host block the current endpoint has played, µs; 0 before its first.
  std::atomic<std::uint32_t> block_us{0};
};

static_assert(std::atomic<float>::is_always_lock_free && std::atomic<std::uint32_t>::is_always_lock_free &&
              std::atomic<bool>::is_always_lock_free);

// What the mix did between two readings.
struct MixReading {
  float peak = 0.0f;
  float reduction_db = 0.0f;
  bool clipped = false;
};

// Takes what the audio thread raised since the last reading and starts the next from nothing. Any
// control thread (one at a time); never blocks or allocates.
inline MixReading take_mix_reading(MixControl& mix) noexcept {
  return {mix.peak.exchange(0.0f), mix.reduction_db.exchange(0.0f), mix.clipped.exchange(false)};
}

// Raises `cell` to `value` unless it holds as much already. The only other writer takes the cell
// back to 0, so a raise is never lost, and the loop goes round again only when a reading came in
// between. Audio thread; never blocks or allocates.
inline void raise_to(std::atomic<float>& cell, float value) noexcept {
  float seen = cell.load(std::memory_order_relaxed);
  while (value > seen && !cell.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
  }
}

}  // namespace varnik::akis::ag
