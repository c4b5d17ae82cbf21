#pragma once
// The demo's side of one instance's control connection: speaks to the instance's loopback
// WebSocket as its page would. Reads the greeting, sends the set-up messages, then keeps the latest
// peer status rows ("udp_durum") that the instance reports once a second.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace varnik::demo {

// What an instance tells a page first ("local_udp_info").
struct Greeting {
  std::string key_text;         // "anahtar"
  std::string relay_id_text;    // "aktarma"
  std::uint16_t udp_port = 0;   // "port"
  std::string participant_id;   // "uye"
  bool fresh_identity = false;  // "yeni_kimlik"
  std::string host_name;        // "daw"
};

// One row of "udp_durum": how this instance hears one peer.
struct PeerRow {
  std::string kimlik;
  bool via_relay = false;
  double rtt_ms = 0, jitter_ms = 0, buffer_ms = 0;
  std::uint64_t received = 0, lost = 0, concealed = 0, underruns = 0, restored = 0;
};

// The rows of one "udp_durum" and when they arrived (platform::monotonic_micros).
struct StatusReport {
  std::int64_t at = 0;
  std::vector<PeerRow> rows;
};

// The rows as they stood at `moment`, between two reports of one instance: counts are interpolated
// linearly between `earlier` and `later` (each instance reports once a second, at a phase of its
// own, so two instances' latest reports can be a second apart); the other fields are the nearer
// report's. Before `earlier` it is `earlier`'s rows, after `later` `later`'s. Any thread; allocates.
std::vector<PeerRow> rows_at(const StatusReport& earlier, const StatusReport& later, std::int64_t moment);

// One entry of a "peers" message: the name the peer gets in the table, and the loopback UDP port
// it is reached at (its own, or a proxy's in front of it).
struct PeerEntry {
  std::string kimlik;
  std::uint16_t port = 0;
};

// A "peers" message whose entries all stand for the instance that gave `peer`: each has that
// instance's key and relay id, and its own name and port. Any thread; allocates.
nlohmann::json peers_message(const std::vector<PeerEntry>& entries, const Greeting& peer);
// The relay setting: its address ("a.b.c.d:port") and a ticket in hex. Any thread; allocates.
nlohmann::json relay_message(const std::string& address, const std::string& ticket);

// The latency mode message. Any thread; allocates.
nlohmann::json latency_mode_message(unsigned mode);
nlohmann::json uncompressed_message(bool on);

// One member of a room as its instance tells the page ("oda_uyeleri"): its relay id (which names
// it in the peer table, as on the page), key, name, participant id and UDP port.
struct RoomMember {
  std::string kimlik, key_text, name, uye;
  std::uint16_t port = 0;
  friend bool operator==(const RoomMember&, const RoomMember&) = default;
};

// An "oda" message joining the room of `secret` (base64url) on the relay at `relay` with `ticket`, as
// the participant `name` with the participant id `uye` (16 hex digits). Any thread; allocates.
nlohmann::json room_message(const std::string& relay, const std::string& ticket, const std::string& secret,
                            const std::string& name, const std::string& uye);
// The "peers" message for the members of a room, each reached on loopback at its card's port, named
// by its relay id. Any thread; allocates.
nlohmann::json room_peers_message(const std::vector<RoomMember>& members);
// Decodes an "oda_uyeleri" message; nothing for another message. Cards without a relay id, key or
// port are left out. Any thread; allocates.
std::optional<std::vector<RoomMember>> parse_room_members(const std::string& text);

// Decodes a "udp_durum" message; nothing when `text` is another message or malformed. Any thread;
// allocates.
std::optional<std::vector<PeerRow>> parse_status_rows(const std::string& text);
// Decodes a "local_udp_info" message; an error text when it is not one or lacks a key or port.
common::Result<Greeting, std::string> parse_greeting(const std::string& text);

class ControlLink {
 public:
  // Connects to 127.0.0.1:`port` with the server's access `token` and reads the greeting, waiting
  // at most `timeout`. Set-up thread; allocates; blocks.
  static common::Result<std::unique_ptr<ControlLink>, std::string> open(std::uint16_t port,
                                                                        const std::string& token,
                                                                        std::chrono::milliseconds timeout);
  ~ControlLink();
  ControlLink(const ControlLink&) = delete;
  ControlLink& operator=(const ControlLink&) = delete;

  const Greeting& greeting() const noexcept { return greeting_; }
  // Sends one JSON message as text. Only before `start_reading`; blocks; allocates.
  bool send(const nlohmann::json& message);
  // Reads the instance's messages on a thread of its own from now on, until the instance closes the
  // connection or the link is destroyed.
  void start_reading();
  // From now on, answers every "oda_uyeleri" as the page does: a "peers" message with the room's
  // members. Only before `start_reading`.
  void follow_room() noexcept { follow_room_ = true; }
  // Sends one JSON message once reading has started, after those queued before it. Any thread;
  // allocates.
  void send_while_reading(const nlohmann::json& message);
  // The room's members by the newest "oda_uyeleri". Any thread; allocates.
  std::vector<RoomMember> room_members() const;
  // The newest peer rows received (empty before the first). Any thread; allocates.
  std::vector<PeerRow> latest_rows() const;
  // When the newest rows arrived; nothing before the first. Any thread.
  std::optional<std::int64_t> latest_at() const;
  // The rows as they stood at `moment` (see `rows_at`); empty before the first report. Any thread;
  // allocates.
  std::vector<PeerRow> rows_as_of(std::int64_t moment) const;

 private:
  struct Connection;
  ControlLink();
  void on_message(const std::string& text);
  void queue_text(std::string text);  // reader thread

  std::unique_ptr<Connection> connection_;
  Greeting greeting_;
  mutable std::mutex mutex_;
  StatusReport earlier_, later_;  // the two newest reports; `at` 0: none yet
  std::vector<RoomMember> room_members_;
  bool follow_room_ = false;
  std::thread reader_;
};

// Sets both instances' latency mode, gives each its table of entries for the other (`for_a` for
// `a`) and starts reading their status. The error when either closed its connection meanwhile.
// Set-up thread; blocks; allocates.
std::optional<std::string> set_up_pair(ControlLink& a, const std::vector<PeerEntry>& for_a, ControlLink& b,
                                       const std::vector<PeerEntry>& for_b, unsigned latency_mode);

}  // namespace varnik::demo
