/*
 * Imitates a relay by handling each datagram on the socket's thread and answering from the same
 * socket. REGISTER stores the sender's address under its id, which later FORWARD frames look up;
 * the probe token stored with it is what a PROBE REPLY is compared to. Maps and last-seen values
 * sit under the mutex, while the counters and the confirming switch are atomic, so tests can read
 * or set them at any time.
 */
#include "support/net/relay_standin.hpp"

#include <algorithm>

#include "akis/wire/relay_frame.hpp"

namespace varnik::test {

using namespace akis::wire;

RelayStandIn::RelayStandIn() {
  socket_.start([this](const std::vector<std::uint8_t>& d, const platform::SocketAddress& from) {
    on_datagram(d, from);
  });
}

std::vector<std::uint8_t> RelayStandIn::last_ticket() const {
  std::lock_guard lock(mutex_);
  return last_ticket_;
}

RegisterNonce RelayStandIn::last_nonce() const {
  std::lock_guard lock(mutex_);
  return last_nonce_;
}

std::optional<RoomCookie> RelayStandIn::last_room_cookie() const {
  std::lock_guard lock(mutex_);
  return last_room_cookie_;
}

RoomCookie RelayStandIn::cookie_for(const RelayId& id) {
  RoomCookie cookie{};
  // Depends on the id alone, so a test can compute the cookie it expects. The id repeats if it is
  // shorter than the cookie; an id byte of 0x01 at index 0 gives 0xC1, and at index 1 gives 0xC0.
  for (std::size_t i = 0; i < cookie.size(); ++i)
    cookie[i] = static_cast<std::uint8_t>(0xC0 ^ id[i % id.size()] ^ i);
  return cookie;
}

void RelayStandIn::on_datagram(const std::vector<std::uint8_t>& d, const platform::SocketAddress& from) {
  const auto frame = classify_relay_frame(d);
  if (!frame) return;
  const std::optional<AddressedPayload> addressed = split_addressed(*frame);
  if (!addressed) return;  // the relay's own frame types: not for a relay
  const RelayId& id = addressed->id;
  switch (frame->type) {
    case RelayFrameType::Register: {
      ++registers_;
      const auto reg = split_register(*frame);
      bool fresh = false;
      ProbeToken token{};
      {
        std::lock_guard lock(mutex_);
        last_ticket_.assign(reg->ticket.begin(), reg->ticket.end());
        last_nonce_ = reg->nonce;
        // Must be read before the next line inserts the id, or no engine would count as new. A
        // repeated REGISTER still updates the address but brings no second probe.
        fresh = !registered_.count(id);
        registered_[id] = from;
        // The token follows from the id, so storing it again on a repeated REGISTER leaves an
        // outstanding probe valid. Sums wrap at 256: 0xFF at index 2 gives 0x01.
        for (std::size_t i = 0; i < token.size(); ++i)
          token[i] = static_cast<std::uint8_t>(id[i % 8] + i);
        probes_[id] = token;
      }
      // Switching confirmation off withholds only this answer; the registration is kept and a new
      // engine is still probed.
      if (confirming_) {
        std::vector<std::uint8_t> registered(kRegisteredSize);
        build_registered_frame(reg->nonce, cookie_for(id), registered);
        socket_.send(registered, from);
      }
      if (fresh) {
        std::vector<std::uint8_t> probe(kProbeSize);
        build_probe_frame(token, probe);
        socket_.send(probe, from);
      }
      break;
    }
    case RelayFrameType::ProbeReply: {
      ++probe_replies_;
      std::lock_guard lock(mutex_);
      const auto reply = split_probe_reply(*frame);
      const auto it = probes_.find(id);
      // The token is not used up, so a repeated correct reply counts again.
      if (reply && it != probes_.end() && it->second == reply->token) ++good_probe_replies_;
      break;
    }
    case RelayFrameType::RoomPut:
    case RelayFrameType::RoomGet: {
      ++room_frames_;
      std::lock_guard lock(mutex_);
      // A frame that splits as neither kind is counted but leaves the previous cookie in place.
      if (const auto put = split_room_put(*frame))
        last_room_cookie_ = put->cookie;
      else if (const auto get = split_room_get(*frame))
        last_room_cookie_ = get->cookie;
      break;
    }
    case RelayFrameType::Forward: {
      ++forwards_;
      std::optional<platform::SocketAddress> to;
      {
        std::lock_guard lock(mutex_);
        // The address is copied out so that the send happens without the lock. An unknown
        // destination is dropped after being counted.
        if (const auto it = registered_.find(id); it != registered_.end()) to = it->second;
      }
      if (!to) return;
      std::vector<std::uint8_t> deliver(kRelayHeaderSize + addressed->rest.size());
      build_deliver_frame(addressed->rest, deliver);
      socket_.send(deliver, *to);
      break;
    }
    default:
      break;
  }
}

}  // namespace varnik::test
