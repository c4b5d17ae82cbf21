#pragma once
// The relay as far as the engine sees it, on loopback: REGISTER is answered with REGISTERED (while
// confirming), echoing its nonce, with the cookie `cookie_for` the id; a PROBE goes out to every
// newly registered engine and its reply is checked; FORWARD is delivered as DELIVER to the engine
// registered under the destination id; the cookie of the room frames is kept.

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "akis/wire/relay_frame.hpp"
#include "akis/wire/relay_id.hpp"
#include "support/net/loopback_socket.hpp"

namespace varnik::test {

class RelayStandIn {
 public:
  RelayStandIn();

  platform::SocketAddress address() const { return socket_.address(); }
  // Stop (or resume) answering REGISTER.
  void set_confirming(bool on) { confirming_ = on; }

  int registers() const { return registers_.load(); }
  int forwards() const { return forwards_.load(); }            // FORWARD frames received, for any destination
  int probe_replies() const { return probe_replies_.load(); }  // any PROBE REPLY
  int good_probe_replies() const { return good_probe_replies_.load(); }
  std::vector<std::uint8_t> last_ticket() const;
  akis::wire::RegisterNonce last_nonce() const;  // of the latest REGISTER
  // The cookie the latest room frame carried, and how many came.
  std::optional<akis::wire::RoomCookie> last_room_cookie() const;
  int room_frames() const { return room_frames_.load(); }
  static akis::wire::RoomCookie cookie_for(const akis::wire::RelayId& id);
  // Sends raw bytes from the relay's address (for malformed-frame tests).
  void send_raw(const std::vector<std::uint8_t>& datagram, const platform::SocketAddress& to) const {
    socket_.send(datagram, to);
  }

 private:
  void on_datagram(const std::vector<std::uint8_t>& d, const platform::SocketAddress& from);

  mutable std::mutex mutex_;
  std::map<akis::wire::RelayId, platform::SocketAddress> registered_;
  std::map<akis::wire::RelayId, akis::wire::ProbeToken> probes_;
  std::vector<std::uint8_t> last_ticket_;
  akis::wire::RegisterNonce last_nonce_{};
  std::optional<akis::wire::RoomCookie> last_room_cookie_;
  std::atomic<bool> confirming_{true};
  std::atomic<int> registers_{0}, forwards_{0}, probe_replies_{0}, good_probe_replies_{0}, room_frames_{0};
  LoopbackSocket socket_;
};

}  // namespace varnik::test
