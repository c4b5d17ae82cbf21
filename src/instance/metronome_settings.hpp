#pragma once
// The shared metronome's settings: the record the editor page decides (tempo, beats per bar, the
// shared start time, the offset from the local wall clock to the shared clock, a personal shift and
// a volume), its limits, and the cell through which the control server hands it to the audio
// thread. The control bridge reads a `metronom` message into a record; the plug-in shell renders
// clicks from it.
//
// Times are milliseconds; `baslangic` is a time of the shared clock since the Unix epoch.

#include <atomic>
#include <cstdint>

namespace varnik::instance {

inline constexpr double kMaxFarkMs = 86'400'000.0;  // one day either way
inline constexpr double kMaxKaymaMs = 1000.0;
inline constexpr float kMaxSes = 1.5f;      // volume factor
inline constexpr float kDefaultSes = 0.8f;  // volume factor
inline constexpr double kMinBpm = 30.0;     // the tempo range in which the metronome may be enabled
inline constexpr double kMaxBpm = 300.0;
inline constexpr double kMinOlcuBeats = 1.0;  // beats per bar in which it may be enabled
inline constexpr double kMaxOlcuBeats = 12.0;

struct MetronomeSettings {
  double baslangic = 0.0;  // shared-clock time of beat 0
  double fark = 0.0;       // added to the local wall clock to obtain the shared clock
  double kayma = 0.0;      // moves every beat (positive: later)
  float bpm = 0.0f;
  std::uint32_t olcu = 0;  // beats per bar; the first beat of each bar is accented
  float ses = 0.0f;        // click volume factor
  bool enabled = false;    // clicks are scheduled only while set
  friend bool operator==(const MetronomeSettings&, const MetronomeSettings&) = default;
};

// One atomic per field, no lock: a reader may see fields of two successive records, and sees the
// newer record whole at its next snapshot.
class MetronomeSettingsCell {
 public:
  // Stores the fields one by one (bpm, olcu, baslangic, fark, kayma, ses, enabled), relaxed.
  // Control-server thread; never blocks or allocates.
  void store(const MetronomeSettings& s) noexcept;

  // Loads each field once, relaxed. Audio thread; never blocks or allocates.
  MetronomeSettings snapshot() const noexcept;

 private:
  std::atomic<double> baslangic_{0.0};
  std::atomic<double> fark_{0.0};
  std::atomic<double> kayma_{0.0};
  std::atomic<float> bpm_{0.0f};
  std::atomic<std::uint32_t> olcu_{0};
  std::atomic<float> ses_{0.0f};
  std::atomic<bool> enabled_{false};
};

}  // namespace varnik::instance
