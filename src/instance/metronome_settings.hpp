#pragma once
// The shared metronome's settings: the record the editor page decides (tempo, beats per bar, the
// shared start time, the offset from the local wall clock to the shared clock, a personal shift and
// a volume), the cell through which the control server hands it to the audio thread, and the
// reading of a `metronom` control message into a record.
//
// Times are milliseconds; `baslangic` is a time of the shared clock since the Unix epoch.

#include <atomic>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>

namespace varnik::shell {

inline constexpr double kMaxFarkMs = 86'400'000.0;  // one day either way
inline constexpr double kMaxKaymaMs = 1000.0;
inline constexpr float kMaxSes = 1.5f;
inline constexpr float kDefaultSes = 0.8f;
inline constexpr double kMinBpm = 30.0;  // the tempo range in which the metronome may be enabled
inline constexpr double kMaxBpm = 300.0;
inline constexpr double kMinOlcu = 1.0;  // beats per bar in which it may be enabled
inline constexpr double kMaxOlcu = 12.0;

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

// Reads a `metronom` message. Missing keys and values of the wrong type take their defaults; the
// numbers are clamped to their ranges; the result is enabled only when `acik` is true, `baslangic`
// is a number, 30 <= bpm <= 300 and 1 <= olcu <= 12 (compared as given, before narrowing).
// Control-server thread; pure.
MetronomeSettings parse_metronome_settings(const nlohmann::json& message);

}  // namespace varnik::shell
