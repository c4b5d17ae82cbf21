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
  std::string key_text;        // "anahtar"
  std::string relay_id_text;   // "aktarma"
  std::uint16_t udp_port = 0;  // "port"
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

  std::unique_ptr<Connection> connection_;
  Greeting greeting_;
  mutable std::mutex mutex_;
  StatusReport earlier_, later_;  // the two newest reports; `at` 0: none yet
  std::thread reader_;
};

// Sets both instances' latency mode, gives each its table of entries for the other (`for_a` for
// `a`) and starts reading their status. The error when either closed its connection meanwhile.
// Set-up thread; blocks; allocates.
std::optional<std::string> set_up_pair(ControlLink& a, const std::vector<PeerEntry>& for_a, ControlLink& b,
                                       const std::vector<PeerEntry>& for_b, unsigned latency_mode);

}  // namespace varnik::demo
