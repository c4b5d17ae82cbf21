#pragma once
// Rooms as the page and the control bridge speak of them:
//   page -> instance  {"type":"oda","aktarici":"IPv4:port","bilet":"<ticket hex>",
//                      "oda":"<room secret, base64url>","ad":"<our name>","uye":"<16 hex>",
//                      "metronom":{"bpm","olcu","baslangic","degisim"}}    join, or change our card
//                     {"type":"oda","oda":null}                              leave
//   instance -> page  {"type":"oda_uyeleri","uyeler":[card, ...]}           the others' cards
//                     {"type":"oda_dolu","neden":"uyeler"|"odalar"}          the relay kept no card
// Our card tells what an invite code tells, and when it was made (wall-clock ms):
//   {"ad","aktarma","anahtar","local_ip","metronom","port","public_ip","public_port","tel","uye","v",
//    "zaman"}
// A refused `oda` is answered with `hata`. The room's secret is never logged.

#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "akis/ag/room_roster.hpp"
#include "common/result.hpp"
#include "instance/control_handles.hpp"
#include "ws_streamer/control_messages.hpp"

namespace varnik::ws_streamer {

// A name of 40 characters of up to 4 bytes each.
inline constexpr std::size_t kMaxMemberNameBytes = 160;
// No card we read nests deeper or has more values than these (an invite's fields and a metronome).
inline constexpr std::size_t kMaxCardDepth = 4;
inline constexpr std::size_t kMaxCardValues = 64;

// Whether `message` is an `oda`. Pure; any thread; never allocates.
bool is_room_message(const nlohmann::json& message) noexcept;

// The room an `oda` asks for (none: leave), with our card made from `info`; or why it is refused.
// When `current` is the same room and its card says the same but for its time, that time is kept,
// so that a card changes only when what it tells does. `now_ms`: the wall clock. Any thread;
// allocates.
common::Result<std::optional<akis::ag::RoomSetting>, std::string> room_request(
    const nlohmann::json& message, const LocalUdpInfo& info,
    const std::optional<akis::ag::RoomSetting>& current, std::int64_t now_ms);

// Hands an `oda` to the engine of `handles`; why it was refused otherwise (no engine, or as above).
// Control-server threads; allocates; takes the engine's locks briefly.
std::optional<std::string> take_room(const instance::ControlHandles& handles, const nlohmann::json& message);

// `oda_uyeleri` for the members of `view`, in its order. A card that does not read as a member's
// card (a JSON object within the limits above whose `aktarma` is the relay id it came with and whose
// `anahtar` is a key) is left out, and so is one whose participant (`uye`) is not its key's (counted
// in `refused` when given), has a newer card (the old card lapses on its own) or is ours (our card
// from before a restart). Any thread; allocates.
std::string room_members_message(const akis::ag::RoomView& view, std::size_t* refused = nullptr);

// `oda_dolu` when the view says the relay kept no card of ours; nothing otherwise. Any thread;
// allocates.
std::optional<std::string> room_full_message(const akis::ag::RoomView& view);

}  // namespace varnik::ws_streamer
