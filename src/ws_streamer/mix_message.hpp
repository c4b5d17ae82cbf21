#pragma once
// The peers' mix as the page steers it:
//   page -> instance  {"type":"ana_seviye","db":D}      the peers' master level in dB, -60 .. +12
//                     {"type":"sinirlayici","acik":B}   the limiter on the peers' mix on or off
// Both are settings of the instance's engine. A refused one is answered with `hata`; what the mix
// did comes back in `udp_durum`'s `karisim`.

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "instance/control_handles.hpp"

namespace varnik::ws_streamer {

// Whether `message` is an `ana_seviye` or a `sinirlayici`. Pure; any thread; never allocates.
bool is_mix_message(const nlohmann::json& message) noexcept;

// Hands a mix message to the engine of `handles`; why it was refused otherwise (no engine, a level
// that is not a number within the range, a switch that is not a boolean). A change of the limiter
// is logged. Control-server threads; allocates; blocks briefly on the engine slot and the log file.
std::optional<std::string> take_mix_message(const instance::ControlHandles& handles,
                                            const nlohmann::json& message);

}  // namespace varnik::ws_streamer
