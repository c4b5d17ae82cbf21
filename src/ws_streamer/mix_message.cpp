/*
 * Picks out the two messages that steer the peers' mix and turns each into one call on the engine.
 * take_mix_message expects a message that is_mix_message has accepted: a type other than
 * `ana_seviye` is handled as the limiter switch.
 */
#include "ws_streamer/mix_message.hpp"

#include <cmath>
#include <nlohmann/json.hpp>

#include "akis/ag/stream_engine.hpp"
#include "log/debug_log.hpp"
#include "ws_streamer/json_fields.hpp"
#include "ws_streamer/protocol_keys.hpp"

namespace varnik::ws_streamer {

using nlohmann::json;

bool is_mix_message(const json& message) noexcept {
  const std::string* type = string_field(message, key::kType);
  return type && (*type == type::kAnaSeviye || *type == type::kSinirlayici);
}

std::optional<std::string> take_mix_message(const instance::ControlHandles& handles, const json& message) {
  const std::string* type = string_field(message, key::kType);
  if (!type) return std::string("\"type\" yok");
  const std::shared_ptr<akis::ag::StreamEngine> engine = instance::engine_of(*handles.engine_slot);
  if (!engine) return std::string("motor yok");

  if (*type == type::kAnaSeviye) {
    const std::optional<double> db = number_field(message, key::kDb);
    // The finite test is needed because NaN compares false with both bounds and would otherwise
    // pass as a level.
    if (!db || !std::isfinite(*db) || *db < akis::ag::kMinMixLevelDb || *db > akis::ag::kMaxMixLevelDb)
      return "\"db\" " + std::to_string(static_cast<int>(akis::ag::kMinMixLevelDb)) + " ile " +
             std::to_string(static_cast<int>(akis::ag::kMaxMixLevelDb)) + " arasinda bir sayi olmali";
    engine->set_mix_level(static_cast<float>(*db));
    return std::nullopt;
  }
  const std::optional<bool> on = bool_field(message, key::kAcik);
  if (!on) return std::string("\"acik\" true ya da false olmali");
  // The engine's answer is compared with the request, so asking for the state it already holds
  // writes nothing to the log.
  if (engine->set_limiter(*on) != *on)
    log::debug_log().ws(std::string("Sinirlayici ") + (*on ? "acildi" : "kapandi"));
  return std::nullopt;
}

}  // namespace varnik::ws_streamer
