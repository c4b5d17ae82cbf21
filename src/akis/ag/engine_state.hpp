#pragma once
// The state the engine handle and its two threads share; freed when the last of them lets go.
// Locks, in the order in which they may be nested (never take one while holding a later one):
//   peer, output, registration, outgoing, sealer, retired, relay.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "akis/ag/audio_endpoint.hpp"
#include "akis/ag/drop_counters.hpp"
#include "akis/ag/peer.hpp"
#include "akis/ag/wire/relay_id.hpp"
#include "common/breakable_mutex.hpp"
#include "log/debug_log.hpp"
#include "platform/parker.hpp"
#include "platform/udp_socket.hpp"
#include "sifre/packet_sealer.hpp"

namespace varnik::akis::ag {

struct RelayState {
  std::vector<std::uint8_t> ticket;
  std::optional<std::int64_t> last_register_sent;  // none: send at the next sender pass
  std::optional<std::int64_t> last_registered;
  std::optional<platform::SocketAddress> address;  // none: no relay
};

struct Registration {
  std::shared_ptr<PlayerChangeQueue> changes;  // producer end
  std::size_t max_block = 64;
  std::uint32_t sample_rate = 48000;
  std::shared_ptr<std::atomic<bool>> alive;
};

struct EngineShared {
  EngineShared(platform::UdpSocket s, log::Sink sink, EngineClock c, const sifre::Key& key,
               const wire::RelayId& id)
      : clock(c),
        start(c()),
        socket(std::move(s)),
        log_sink(std::move(sink)),
        local_key(key),
        relay_id(id),
        sealer(key) {}

  // Engine time: microseconds since the start.
  std::int64_t now() const noexcept { return clock() - start; }
  void log(std::string_view line) const noexcept {
    if (log_sink) (*log_sink)(line);
  }
  // Sends one datagram; a refusal is counted, not reported. Receiver and sender threads; never
  // allocates.
  bool send(common::Bytes datagram, const platform::SocketAddress& to) noexcept {
    if (socket.send_to(datagram, to)) return true;
    drops.add(DropReason::SendFailed);
    return false;
  }

  const EngineClock clock;
  const std::int64_t start;
  const platform::UdpSocket socket;
  const log::Sink log_sink;
  const sifre::Key local_key;
  const wire::RelayId relay_id;

  common::BreakableMutex peer_lock;
  PeerTable peers;
  common::BreakableMutex output_lock;
  float default_gain = 1.0f;
  float default_pan = 0.0f;
  common::BreakableMutex registration_lock;
  std::optional<Registration> registration;
  common::BreakableMutex outgoing_lock;
  std::shared_ptr<gonderici::OutgoingFrameQueue> outgoing;  // consumer end
  common::BreakableMutex sealer_lock;
  sifre::PacketSealer sealer;
  common::BreakableMutex retired_lock;
  std::shared_ptr<RetiredPlayerQueue> retired;  // consumer end
  common::BreakableMutex relay_lock;
  RelayState relay;

  DropCounters drops;
  std::atomic<bool> stop{false};
  const std::shared_ptr<platform::Parker> sender_wake = std::make_shared<platform::Parker>();
};

}  // namespace varnik::akis::ag
