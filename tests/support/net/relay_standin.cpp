/*
 * Acts as a relay on one loopback socket, whose receiving thread runs on_datagram for each
 * datagram. Registering stores the sender's address under its id, and a later FORWARD looks that
 * address up to deliver the payload. The maps and the last ticket are guarded by the mutex, while
 * the counters are atomics that tests can poll without it.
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

void RelayStandIn::on_datagram(const std::vector<std::uint8_t>& d, const platform::SocketAddress& from) {
  const auto frame = classify_relay_frame(d);
  if (!frame) return;
  const std::optional<AddressedPayload> addressed = split_addressed(*frame);
  if (!addressed) return;  // the relay's own frame types: not for a relay
  const RelayId& id = addressed->id;
  switch (frame->type) {
    case RelayFrameType::Register: {
      ++registers_;
      bool fresh = false;
      ProbeToken token{};
      {
        std::lock_guard lock(mutex_);
        last_ticket_.assign(addressed->rest.begin(), addressed->rest.end());
        // Must be read before the next line inserts the id. A repeated REGISTER updates the
        // address but brings no second PROBE.
        fresh = !registered_.count(id);
        registered_[id] = from;
        // The token follows from the id alone, so it is the same in each run: an id of eight bytes
        // of 1 gives 1, 2, up to 16.
        for (std::size_t i = 0; i < token.size(); ++i)
          token[i] = static_cast<std::uint8_t>(id[i % 8] + i);
        probes_[id] = token;
      }
      // The frames go out after the lock is released, REGISTERED ahead of the PROBE.
      if (confirming_) {
        std::vector<std::uint8_t> registered(kRelayHeaderSize);
        build_registered_frame(registered);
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
      const auto it = probes_.find(id);
      // With both ranges bounded, a reply of the wrong length compares unequal instead of being
      // read past its end.
      if (it != probes_.end() &&
          std::equal(it->second.begin(), it->second.end(), addressed->rest.begin(), addressed->rest.end())) {
        ++good_probe_replies_;
      }
      break;
    }
    case RelayFrameType::Forward: {
      ++forwards_;
      std::optional<platform::SocketAddress> to;
      {
        std::lock_guard lock(mutex_);
        if (const auto it = registered_.find(id); it != registered_.end()) to = it->second;
      }
      // A FORWARD to an unregistered id is counted above but delivered to nobody.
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
