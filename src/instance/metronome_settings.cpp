/*
 * Passes the metronome's settings between threads field by field with relaxed atomics, so neither
 * side waits for the other.
 */
#include "instance/metronome_settings.hpp"

namespace varnik::instance {

// A hidden lock in one of these atomics could stall the audio thread in snapshot, so the build
// fails where one is not lock-free.
static_assert(std::atomic<double>::is_always_lock_free && std::atomic<float>::is_always_lock_free &&
              std::atomic<std::uint32_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

void MetronomeSettingsCell::store(const MetronomeSettings& s) noexcept {
  bpm_.store(s.bpm, std::memory_order_relaxed);
  olcu_.store(s.olcu, std::memory_order_relaxed);
  baslangic_.store(s.baslangic, std::memory_order_relaxed);
  fark_.store(s.fark, std::memory_order_relaxed);
  kayma_.store(s.kayma, std::memory_order_relaxed);
  ses_.store(s.ses, std::memory_order_relaxed);
  // Coming last gives no ordering: a reader may see enabled set together with the previous bpm.
  enabled_.store(s.enabled, std::memory_order_relaxed);
}

MetronomeSettings MetronomeSettingsCell::snapshot() const noexcept {
  MetronomeSettings s;
  s.bpm = bpm_.load(std::memory_order_relaxed);
  s.olcu = olcu_.load(std::memory_order_relaxed);
  s.baslangic = baslangic_.load(std::memory_order_relaxed);
  s.fark = fark_.load(std::memory_order_relaxed);
  s.kayma = kayma_.load(std::memory_order_relaxed);
  s.ses = ses_.load(std::memory_order_relaxed);
  s.enabled = enabled_.load(std::memory_order_relaxed);
  return s;
}

}  // namespace varnik::instance
