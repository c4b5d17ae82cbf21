#pragma once
// Reading a `metronom` control message into the metronome's settings record.

#include <nlohmann/json_fwd.hpp>

#include "instance/metronome_settings.hpp"

namespace varnik::ws_streamer {

// Missing keys and values of the wrong type take their defaults; the numbers are clamped to their
// ranges; the result is enabled only when `acik` is true, `baslangic` is a number, 30 <= bpm <= 300
// and 1 <= olcu <= 12 (compared as given, before narrowing). Control-server thread; pure; does not
// allocate.
instance::MetronomeSettings parse_metronome_settings(const nlohmann::json& message);

}  // namespace varnik::ws_streamer
