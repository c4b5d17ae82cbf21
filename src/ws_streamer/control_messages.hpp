#pragma once
// The messages between an instance's page and its control server. The page sends JSON objects that
// set the shared cells and steer the stream engine (dispatch_control_message); the server sends the
// hello and the periodic status as JSON text built here.
//
// Outgoing JSON is compact, with the keys of every object in ascending byte order; 32-bit floats
// are widened to 64 bits and written in the shortest form that reads back as the same value (0.1f
// as 0.10000000149011612, 1.0f as 1); values that are not finite are written as null.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "akis/ag/peer.hpp"
#include "akis/ag/stream_engine.hpp"
#include "instance/control_handles.hpp"
#include "platform/socket_address.hpp"

namespace varnik::ws_streamer {

// What the hello tells the page about the engine.
struct LocalUdpInfo {
  std::string relay_id_text;                               // 16 lower-case hex digits
  std::string key_text;                                    // base64 of the 32-byte public key
  std::string participant_id;                              // `uye`: 16 lower-case hex from the key
  bool fresh_identity = false;                             // `yeni_kimlik`: peers need our new code
  std::optional<std::string> lan_address;                  // none: unknown
  std::optional<platform::Ipv4Endpoint> external_address;  // none: unknown
  std::uint16_t port = 0;                                  // the engine's UDP port
  std::uint32_t block_us = 0;                              // the host's block; 0: unknown
};

// What the engine tells of itself. Any control thread; allocates.
LocalUdpInfo local_udp_info(const akis::ag::StreamEngine& engine);

// The fields of the hello that a peer needs to reach us (and an invite code or room card carries):
// `aktarma`, `anahtar`, `blok_us`, `local_ip`, `port`, `public_ip`, `public_port` and `tel`. Any
// thread; allocates.
nlohmann::json engine_fields(const LocalUdpInfo& info);

// The text of an outgoing JSON value as described above. Strings that are not valid UTF-8 get
// replacement characters. Any thread; allocates.
std::string to_json_text(const nlohmann::json& value);

// The hello (`local_udp_info`): the engine's addresses, public key, participant id (`uye`) and
// relay id, and `yeni_kimlik` true when the key pair was made afresh (peers holding an older code
// of ours need the new one); or only port 0 when there is no engine. Either way `daw`, the host's
// name (empty: it told none). Control-server thread; allocates.
std::string hello_message(const akis::ag::StreamEngine* engine, std::string_view daw);
std::string hello_message(const LocalUdpInfo& info, std::string_view daw);

// `peer_level`: the peak of the peers' mix the instance played since the last one (after the master
// level and the limiter), NaN as 0.0. Any thread; allocates.
std::string peer_level_message(float mix_peak);

// `udp_durum`: one object per row, in the rows' order, and the peers' mix since the last status
// (`karisim`: its peak `tepe`, the limiter's largest reduction `azaltma_db`, and `kirpti` when it
// reached full scale). A row's `gecikme_ms` is its receive buffer and both sides' host blocks. Any
// thread; allocates.
std::string udp_durum_message(const std::vector<akis::ag::PeerStatus>& rows, const akis::ag::MixReading& mix);

// `aktarici_durum`: how the registration with the relay stands (`durum`), the milliseconds since the
// last confirmation (`son_kayit_ms`, null when none came since the relay was set) and since the
// relay was set or changed (`ayarlanali_ms`). Any thread; allocates.
std::string aktarici_durum_message(const akis::ag::RelayHealth& health);

// One peer as the page gives it: `ip` (string) and `port` (unsigned JSON integer) forming a socket
// address (as platform::parse_socket_address reads "ip:port"), `anahtar` a key text, and `kimlik` a string
// or, without one, the address text (IPv6 in RFC 5952 form in brackets). Nothing when any of these is wrong,
// or when the entry has a participant id (`uye`) that is not its key's.
// The peer's host block `blok_us` is optional: one that is not an unsigned integer up to
// akis::ag::kMaxHostBlockUs counts as unknown. Any thread; allocates.
std::optional<akis::ag::PeerSpec> parse_peer_entry(const nlohmann::json& entry);

// No message of the page nests deeper or has more values than these.
inline constexpr std::size_t kMaxMessageDepth = 64;
inline constexpr std::size_t kMaxMessageValues = 8192;

// Whether `text` nests at most kMaxMessageDepth deep and holds at most kMaxMessageValues values
// (arrays, objects and the members of both; malformed text passes and fails in the parse). One
// pass over the text. Pure; any thread; never allocates.
bool within_message_limits(std::string_view text) noexcept;

// One incoming message as JSON, in time linear in its length; a discarded value when it is not JSON
// or is beyond the limits above. Any thread; allocates.
nlohmann::json parse_control_message(std::string_view text);

// What a "gorunur" message says: whether its page can be seen (a missing or malformed "acik" counts
// as seen); nothing for any other message. The server keeps it per connection: a page out of sight
// gets the status once a second instead of on every tick. Pure; any thread; never allocates.
std::optional<bool> page_visibility(const nlohmann::json& message) noexcept;

// Whether `message` is a page's session (`oturum`). Pure; any thread; never allocates.
bool is_session_message(const nlohmann::json& message) noexcept;

// Hands the session in an `oturum` message of `message_bytes` bytes from the page `source` to the
// store; why it was refused otherwise (too large, no session, not the session's shape). Control-server
// threads; allocates; blocks on the store's file.
std::optional<std::string> take_session(instance::SessionStore& store, const nlohmann::json& message,
                                        std::size_t message_bytes, std::uint64_t source);

// `hata`: the page's message of type `type` was refused for `reason`. Any thread; allocates.
std::string refusal_message(std::string_view type, std::string_view reason);

// Acts on one message from the page: flags, metronome, peers, relay, output levels, latency mode.
// Messages that are not objects of a known `type`, and engine messages while there is no engine,
// are ignored. Never answers. Control-server thread, one call at a time per connection; allocates;
// blocks briefly on the engine slot, the engine's locks and the log file.
void dispatch_control_message(const instance::ControlHandles& handles, const nlohmann::json& message);

}  // namespace varnik::ws_streamer
