#pragma once
// What an instance's session (the page's, as the SessionStore keeps it) asks of its engine, and
// the one place that tells the engine so. The session is read as the page reads it back (missing
// or malformed parts take their defaults) and turned into the control messages a page sends for
// it, which go through the same handlers as a page's own: the send switch, the latency mode, the
// metronome, the mix's master level and limiter, the relay or the room, the peers and each peer's
// gain and pan (mute and solo applied). So an instance whose project and secrets came back steers
// its engine with no page, and a page that connects later finds it doing what the session says.
//
// The peers are those whose invite codes the secret part keeps, then, in a room, its members: the
// cards the room shows now, or before the room has been read, the cards the session kept. Each is
// reached at the address a page would choose for it; a member keeps its mix by its participant id.

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <vector>

#include "instance/control_handles.hpp"
#include "ws_streamer/control_messages.hpp"

namespace varnik::ws_streamer {

// The control messages that set what `session` ({"acik":{...},"gizli":{...}}) asks, given this
// engine's fields `info`. `room_cards`: the room's members as `oda_uyeleri` lists them; none
// before the room has been read. `peers_only`: only the `peers` message and the outputs that
// follow it. `now_ms`: the wall clock, for a metronome the session has no beat grid for. Any
// thread; allocates.
std::vector<nlohmann::json> session_messages(const nlohmann::json& session, const LocalUdpInfo& info,
                                             const std::optional<nlohmann::json>& room_cards, bool peers_only,
                                             std::int64_t now_ms);

// Applies the session of `handles` to its engine (nothing without either): everything it asks,
// or with `peers_only` the peers and their outputs as the room's members now stand. Set-up and
// control-server threads; allocates; takes the session's, the engine slot's and the engine's locks
// briefly; never waits on the network.
void apply_session(const instance::ControlHandles& handles, bool peers_only = false);

// Puts our card in the room again, made from the engine's fields as they are now (discovery found
// other addresses), telling the same of us as before; nothing when the engine is in no room.
// Control-server threads; allocates; takes the engine's locks briefly.
void refresh_room_card(const instance::ControlHandles& handles);

}  // namespace varnik::ws_streamer
