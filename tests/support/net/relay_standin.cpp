#include "support/net/relay_standin.hpp"

#include <algorithm>

#include "akis/ag/relay_frame.hpp"

namespace varnik::test {

using namespace akis::ag;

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
  const auto id_of = [](common::Bytes payload) {
    RelayId id{};
    std::copy_n(payload.begin(), id.size(), id.begin());
    return id;
  };
  switch (frame->type) {
    case RelayFrameType::Register: {
      ++registers_;
      const RelayId id = id_of(frame->payload);
      bool fresh = false;
      std::array<std::uint8_t, 16> token{};
      {
        std::lock_guard lock(mutex_);
        last_ticket_.assign(frame->payload.begin() + 8, frame->payload.end());
        fresh = !registered_.count(id);
        registered_[id] = from;
        for (std::size_t i = 0; i < token.size(); ++i)
          token[i] = static_cast<std::uint8_t>(id[i % 8] + i);
        probes_[id] = token;
      }
      if (confirming_) socket_.send({'V', 'R', 'A', '1', 18}, from);
      if (fresh) {
        std::vector<std::uint8_t> probe(kProbeSize);
        std::copy(kRelayMagic.begin(), kRelayMagic.end(), probe.begin());
        probe[kRelayTypeOffset] = static_cast<std::uint8_t>(RelayFrameType::Probe);
        std::copy(token.begin(), token.end(), probe.begin() + kRelayHeaderSize);
        socket_.send(probe, from);
      }
      break;
    }
    case RelayFrameType::ProbeReply: {
      const RelayId id = id_of(frame->payload);
      std::lock_guard lock(mutex_);
      const auto it = probes_.find(id);
      if (it != probes_.end() &&
          std::equal(it->second.begin(), it->second.end(), frame->payload.begin() + 8)) {
        ++good_probe_replies_;
      }
      break;
    }
    case RelayFrameType::Forward: {
      ++forwards_;
      const RelayId id = id_of(frame->payload);
      std::optional<platform::SocketAddress> to;
      {
        std::lock_guard lock(mutex_);
        if (const auto it = registered_.find(id); it != registered_.end()) to = it->second;
      }
      if (!to) return;
      const common::Bytes sealed = frame->payload.subspan(sizeof(RelayId));
      std::vector<std::uint8_t> deliver(kRelayHeaderSize + sealed.size());
      std::copy(kRelayMagic.begin(), kRelayMagic.end(), deliver.begin());
      deliver[kRelayTypeOffset] = static_cast<std::uint8_t>(RelayFrameType::Deliver);
      std::copy(sealed.begin(), sealed.end(), deliver.begin() + kRelayHeaderSize);
      socket_.send(deliver, *to);
      break;
    }
    default:
      break;
  }
}

}  // namespace varnik::test
