/*
 * Turns a control message into a complete settings record: numbers are read as doubles, then
 * narrowed or clamped for storage, and the switch is decided last from the unclamped values.
 */
#include "ws_streamer/metronome_message.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>

#include "ws_streamer/json_fields.hpp"
#include "ws_streamer/protocol_keys.hpp"

namespace varnik::ws_streamer {
namespace {

constexpr double kMaxOlcuValue = 4294967295.0;  // what the record's 32-bit field holds

}  // namespace

instance::MetronomeSettings parse_metronome_settings(const nlohmann::json& message) {
  using namespace instance;
  const std::optional<double> baslangic = number_field(message, key::kBaslangic);
  const double bpm = number_field(message, key::kBpm).value_or(0.0);
  const double olcu = number_field(message, key::kOlcu).value_or(0.0);

  MetronomeSettings s;
  s.bpm = static_cast<float>(bpm);
  // Clamped before the cast, since converting an out-of-range double to an integer is undefined:
  // -3 gives 0, 3.9 gives 3.
  s.olcu = static_cast<std::uint32_t>(std::clamp(olcu, 0.0, kMaxOlcuValue));
  s.baslangic = baslangic.value_or(0.0);
  s.fark = std::clamp(number_field(message, key::kFark).value_or(0.0), -kMaxFarkMs, kMaxFarkMs);
  s.kayma = std::clamp(number_field(message, key::kKayma).value_or(0.0), -kMaxKaymaMs, kMaxKaymaMs);
  const std::optional<double> ses = number_field(message, key::kSes);
  s.ses = std::clamp(ses ? static_cast<float>(*ses) : kDefaultSes, 0.0f, kMaxSes);
  // An olcu of 12.5 is stored as 12 but leaves this false. Presence of baslangic is tested because
  // its default 0.0 could equally have been sent.
  s.enabled = bool_field(message, key::kAcik).value_or(false) && baslangic.has_value() && bpm >= kMinBpm &&
              bpm <= kMaxBpm && olcu >= kMinOlcuBeats && olcu <= kMaxOlcuBeats;
  return s;
}

}  // namespace varnik::ws_streamer
