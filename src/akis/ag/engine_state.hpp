#pragma once
// The state the engine handle and its two threads share; freed when the last of them lets go.
// Locks, in the order in which they may be nested (never take one while holding a later one):
//   peer, output, registration, outgoing, retired, relay, room.
// Every peer's sealer and opener are under the peer lock: the sender seals audio and pings, the
// receiver pongs, one pair key each.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "akis/ag/audio_endpoint.hpp"
#include "akis/ag/discovery.hpp"
#include "akis/ag/drop_counters.hpp"
#include "akis/ag/engine_settings.hpp"
#include "akis/ag/mix_control.hpp"
#include "akis/ag/peer.hpp"
#include "akis/ag/room_roster.hpp"
#include "akis/wire/relay_frame.hpp"
#include "akis/wire/relay_id.hpp"
#include "common/breakable_mutex.hpp"
#include "common/line_throttle.hpp"
#include "log/debug_log.hpp"
#include "platform/parker.hpp"
#include "platform/udp_socket.hpp"
#include "sifre/identity.hpp"

namespace varnik::akis::ag {

struct RelayState {
  std::vector<std::uint8_t> ticket;
  std::optional<std::int64_t> last_register_sent;  // none: send at the next sender pass
  std::optional<std::int64_t> last_registered;     // none: not since the relay was set or changed
  // The nonces of the latest two REGISTERs (fresh random bytes each); a REGISTERED that echoes
  // neither answers nothing we asked. Both none until a REGISTER goes out.
  std::array<std::optional<wire::RegisterNonce>, 2> nonces;
  // The cookie of the latest REGISTERED that answered us, which room frames carry back; none since
  // the relay was set or changed.
  std::optional<wire::RoomCookie> cookie;
  std::optional<platform::SocketAddress> address;  // none: no relay
  std::int64_t set_at = 0;                         // when the address or the ticket last changed
};

struct Registration {
  std::shared_ptr<PlayerChangeQueue> changes;  // producer end
  std::size_t max_block = 64;
  std::uint32_t sample_rate = 48000;
  std::shared_ptr<std::atomic<bool>> alive;
};

inline constexpr std::size_t kRememberedOpeners = 64;

struct EngineShared {
  EngineShared(platform::UdpSocket s, log::Sink sink, EngineClock c, const sifre::Identity& own, bool fresh,
               const wire::RelayId& id, EngineHook hook = {})
      : test_hook(std::move(hook)),
        clock(c),
        start(c()),
        socket(std::move(s)),
        log_sink(std::move(sink)),
        relay_id(id),
        identity(own),
        identity_fresh(fresh),
        room(id) {}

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

  // Calls the test hook, if any. Any engine thread.
  void hook(EngineHookPoint point) const {
    if (test_hook) test_hook(point);
  }
  // Logs an exception that ended a pass of an engine thread: at most a line a second, the rest
  // counted. The thread goes on serving. Engine threads; allocates.
  void log_thread_fault(common::LineThrottle& lines, std::string_view thread, const char* what) noexcept {
    try {
      const std::string line = std::string(thread) + " hata verdi, devam ediyor: " + what;
      if (const auto admitted = lines.admit(line, common::LineThrottle::Clock::now())) log(*admitted);
    } catch (...) {
      // nothing left to log with
    }
  }

  const EngineHook test_hook;
  const EngineClock clock;
  const std::int64_t start;
  const platform::UdpSocket socket;
  const log::Sink log_sink;
  const wire::RelayId relay_id;

  common::BreakableMutex peer_lock;
  // Under peer_lock: our key pair (its secret never leaves the engine), and whether it was made
  // by this run rather than brought back from the instance's secrets.
  sifre::Identity identity;
  bool identity_fresh = true;
  PeerTable peers;
  // The replay windows of peers that left the table (or changed key), by public key: a peer that
  // comes back under another kimlik (a restart gave it a new relay id) keeps its window, so its old
  // packets stay replays. At most kRememberedOpeners, the oldest forgotten first.
  std::vector<std::pair<sifre::PublicKey, sifre::PacketOpener>> remembered_openers;
  common::BreakableMutex output_lock;
  float default_gain = 1.0f;
  float default_pan = 0.0f;
  common::BreakableMutex registration_lock;
  std::optional<Registration> registration;
  common::BreakableMutex outgoing_lock;
  std::shared_ptr<gonderici::OutgoingFrameQueue> outgoing;  // consumer end
  common::BreakableMutex retired_lock;
  std::shared_ptr<RetiredPlayerQueue> retired;  // consumer end
  common::BreakableMutex relay_lock;
  RelayState relay;
  common::BreakableMutex room_lock;
  RoomRoster room;

  DropCounters drops;
  common::LineThrottle receiver_faults;  // each thread's own
  common::LineThrottle sender_faults;
  common::LineThrottle table_full;     // peers refused because the table is full
  common::LineThrottle refused_peers;  // peers refused for their key or address
  common::LineThrottle room_cards;     // room cards that did not open, and full rooms
  std::atomic<bool> stop{false};
  const std::shared_ptr<platform::Parker> sender_wake = std::make_shared<platform::Parker>();
  // What discovery found, and the STUN answers the receiver hands it.
  const std::shared_ptr<DiscoveryState> discovery = std::make_shared<DiscoveryState>();
  // This engine's latency mode (a latency_mode_code); shared with its endpoints' audio thread.
  const std::shared_ptr<std::atomic<std::uint8_t>> latency_mode =
      std::make_shared<std::atomic<std::uint8_t>>(0);
  // The uncompressed mode: the endpoint then also sends 16-bit frames, which the sender gives every
  // peer whose path has not been found unable to carry them. Any thread; lock-free.
  const std::shared_ptr<std::atomic<bool>> uncompressed = std::make_shared<std::atomic<bool>>(false);
  // The peers' mix of every endpoint of this engine: master level, limiter, meter, host block.
  const std::shared_ptr<MixControl> mix = std::make_shared<MixControl>();
};

}  // namespace varnik::akis::ag
