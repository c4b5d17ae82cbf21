#include "shell/metronome_settings.hpp"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>

namespace varnik::shell {
namespace {

static_assert(std::atomic<double>::is_always_lock_free && std::atomic<float>::is_always_lock_free &&
              std::atomic<std::uint32_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

constexpr double kMaxOlcuValue = 4294967295.0;

// The value under `key` when it is a JSON number, as a 64-bit float. A NaN (which JSON text cannot
// carry, only a value built in code) counts as no number.
std::optional<double> number(const nlohmann::json& message, const char* key) {
  if (!message.is_object()) return std::nullopt;
  const auto it = message.find(key);
  if (it == message.end() || !it->is_number()) return std::nullopt;
  const double value = it->get<double>();
  if (std::isnan(value)) return std::nullopt;
  return value;
}

bool is_true(const nlohmann::json& message, const char* key) {
  if (!message.is_object()) return false;
  const auto it = message.find(key);
  return it != message.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

void MetronomeSettingsCell::store(const MetronomeSettings& s) noexcept {
  bpm_.store(s.bpm, std::memory_order_relaxed);
  olcu_.store(s.olcu, std::memory_order_relaxed);
  baslangic_.store(s.baslangic, std::memory_order_relaxed);
  fark_.store(s.fark, std::memory_order_relaxed);
  kayma_.store(s.kayma, std::memory_order_relaxed);
  ses_.store(s.ses, std::memory_order_relaxed);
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

MetronomeSettings parse_metronome_settings(const nlohmann::json& message) {
  const std::optional<double> baslangic = number(message, "baslangic");
  const double bpm = number(message, "bpm").value_or(0.0);
  const double olcu = number(message, "olcu").value_or(0.0);

  MetronomeSettings s;
  s.bpm = static_cast<float>(bpm);
  s.olcu = static_cast<std::uint32_t>(std::clamp(olcu, 0.0, kMaxOlcuValue));
  s.baslangic = baslangic.value_or(0.0);
  s.fark = std::clamp(number(message, "fark").value_or(0.0), -kMaxFarkMs, kMaxFarkMs);
  s.kayma = std::clamp(number(message, "kayma").value_or(0.0), -kMaxKaymaMs, kMaxKaymaMs);
  const std::optional<double> ses = number(message, "ses");
  s.ses = std::clamp(ses ? static_cast<float>(*ses) : kDefaultSes, 0.0f, kMaxSes);
  s.enabled = is_true(message, "acik") && baslangic.has_value() && bpm >= kMinBpm && bpm <= kMaxBpm &&
              olcu >= kMinOlcu && olcu <= kMaxOlcu;
  return s;
}

}  // namespace varnik::shell
