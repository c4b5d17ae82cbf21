// The sender thread: registers with the relay, keeps our card in the room and reads the others',
// chooses each peer's route, seals every queued audio plaintext for each peer under the pair's key
// and sends it by that peer's route, and pings the peers.
//
// Audio goes directly only to an address that proved itself: an authenticated pong (which only
// the pair's keys can seal) came from it within kProvenUs. Until then the relay carries it, when
// one is set and confirmed and the peer has a relay id, else nothing is sent. Pings to an address
// that never answered slow down and then stop, so that a code or card naming someone else's
// address costs that address a few pings and no audio.

#include <algorithm>
#include <array>
#include <limits>
#include <string>
#include <vector>

#include "akis/ag/engine_state.hpp"
#include "akis/ag/engine_threads.hpp"
#include "akis/ag/relay_health.hpp"
#include "akis/wire/relay_frame.hpp"
#include "platform/random.hpp"

namespace varnik::akis::ag {

using namespace wire;
namespace {

constexpr std::int64_t kRegisterIntervalUs = 5'000'000;
constexpr std::int64_t kYoungPeriodUs = 3'000'000;
constexpr std::int64_t kFastPingUs = 100'000;
constexpr std::int64_t kSlowPingUs = 1'000'000;
// Pings to an address that does not answer: fast at first, then slow, then none.
constexpr std::int64_t kFastProbePeriodUs = 5'000'000;
constexpr std::int64_t kSlowProbeUs = 5'000'000;
constexpr std::int64_t kProbeGiveUpUs = 60'000'000;
constexpr std::uint32_t kParkMillis = 20;
// The uncompressed mode: a peer's path is judged over stretches of kPathCheckUs with at least
// kPathMinFrames frames expected from it, from the second stretch on (in the first the players'
// buffers are still growing to the path's jitter, and late frames are expected); more than
// kPathMaxMissedPercent of them lost or late and it gets Opus from then on (until the mode is
// switched off and on again).
constexpr std::int64_t kPathCheckUs = 2'000'000;
constexpr std::uint64_t kPathMinFrames = 100;
constexpr std::uint64_t kPathMaxMissedPercent = 5;

struct SendTarget {
  Peer* peer = nullptr;  // valid while the sender holds the peer lock
  bool young = false;
  Route route = Route::None;
  bool uncompressed = false;  // gets the uncompressed frames, not the Opus ones
};

bool is_uncompressed(const gonderici::OutgoingFrame& entry) noexcept {
  return entry.length > 0 && entry.bytes[0] == static_cast<std::uint8_t>(PlaintextKind::Pcm);
}

// When the next direct ping to `p` is due after one at `now`; none when pings to its address have
// stopped. Under the peer lock.
std::optional<std::int64_t> next_direct_ping(const Peer& p, std::int64_t now) {
  if (p.last_direct_pong && now - *p.last_direct_pong < kProvenUs) return now + kSlowPingUs;
  const std::int64_t silent_since = std::max(p.probe_from, p.last_direct_pong.value_or(p.probe_from));
  const std::int64_t silent = now - silent_since;
  if (silent >= kProbeGiveUpUs) return std::nullopt;
  return now + (silent < kFastProbePeriodUs ? kFastPingUs : kSlowProbeUs);
}

class Sender {
 public:
  explicit Sender(std::shared_ptr<EngineShared> engine)
      : e_(std::move(engine)), last_relay_ping_(e_->now() - 10'000'000) {
    targets_.reserve(kMaxPlayers);
  }

  void run() {
    while (!e_->stop.load()) {
      bool took_audio = false;
      // A pass that throws is logged and the thread goes on: a lock it held counts as broken from
      // now on, as for any holder that failed.
      try {
        e_->hook(EngineHookPoint::SenderPass);
        const std::optional<platform::SocketAddress> relay = relay_pass();
        room_pass(relay_alive_ ? relay : std::nullopt);
        // Each peer's sealer is under the peer lock: it is held through routes, audio and pings.
        auto guard = e_->peer_lock.lock();
        if (!guard.broken()) {
          route_pass();
          took_audio = audio_pass(relay);
          ping_pass(relay);
        }
      } catch (const std::exception& e) {
        e_->log_thread_fault(e_->sender_faults, "gonderici", e.what());
      } catch (...) {
        e_->log_thread_fault(e_->sender_faults, "gonderici", "bilinmeyen hata");
      }
      if (!took_audio) e_->sender_wake->park_for(kParkMillis);
    }
  }

 private:
  // Registers with the relay when due and notes whether it confirmed us lately. Returns the relay
  // address for this pass, none when no relay is set.
  std::optional<platform::SocketAddress> relay_pass() {
    auto guard = e_->relay_lock.lock();
    relay_alive_ = false;
    if (guard.broken()) return std::nullopt;  // as if no relay
    RelayState& r = e_->relay;
    if (!r.address) return std::nullopt;
    const std::int64_t now = e_->now();
    RegisterNonce nonce{};
    // Without random bytes this pass, the next one tries again.
    if ((!r.last_register_sent || now - *r.last_register_sent >= kRegisterIntervalUs) &&
        platform::fill_random(nonce)) {
      r.last_register_sent = now;
      r.nonces = {nonce, r.nonces[0]};
      frame_.resize(kRegisterHeaderSize + r.ticket.size());
      const std::size_t n = build_register_frame(e_->relay_id, nonce, r.ticket, frame_);
      e_->send(common::Bytes(frame_.data(), n), *r.address);
    }
    relay_alive_ = r.last_registered && now - *r.last_registered < kRelayConfirmationUs;
    cookie_ = r.cookie.value_or(RoomCookie{});
    return r.address;
  }

  // Our card in the room and the reading of the others', when due; only through a relay that
  // confirmed us, since it takes room frames from nobody else.
  void room_pass(const std::optional<platform::SocketAddress>& confirmed) {
    auto guard = e_->room_lock.lock();
    if (guard.broken()) return;
    const std::int64_t now = e_->now();
    // A leave, a put and a read at the most.
    for (int i = 0; i < 3; ++i) {
      const auto frame = e_->room.next_frame(now, confirmed, cookie_);
      if (!frame) break;
      e_->send(frame->bytes, frame->to);
    }
  }

  // Under the peer lock.
  void route_pass() {
    targets_.clear();
    const std::int64_t now = e_->now();
    const bool uncompressed = e_->uncompressed->load(std::memory_order_relaxed);
    for (Peer& p : e_->peers) {
      if (!uncompressed && (p.uncompressed_refused || p.path_stretches != 0)) {
        // Off: the next time it is switched on, every path is judged afresh.
        p.uncompressed_refused = false;
        p.path_stretches = 0;
        p.control->uncompressed_refused.store(0, std::memory_order_relaxed);
      }
      if (!p.paired) continue;
      const bool proven = p.last_direct_pong && now - *p.last_direct_pong < kProvenUs;
      const Route route = proven ? Route::Direct : relay_alive_ && p.relay_id ? Route::Relay : Route::None;
      if (route != p.route) {
        // A peer not yet heard from starts with no route: no line for it until it has one.
        if (route != Route::None || p.route != Route::None) {
          e_->log("es " + *p.kimlik + " sesi " +
                  (route == Route::Direct  ? std::string("dogrudan gidiyor")
                   : route == Route::Relay ? std::string("aktaricidan gidiyor (dogrudan yanit yok)")
                                           : std::string("gitmiyor (dogrudan yanit yok, aktarici yok)")));
        }
        p.route = route;
        p.via_relay = route == Route::Relay;
        p.control->via_relay.store(p.via_relay ? 1 : 0, std::memory_order_relaxed);
      }
      targets_.push_back(
          {&p, now - p.changed_at < kYoungPeriodUs, route, uncompressed && judge_path(p, now)});
    }
  }

  // Whether the peer's path still takes uncompressed frames. The path is judged by the frames that
  // come from the peer, the one measure of it both ends share without a report: lost and late ones
  // beyond the limit over a stretch refuse it, with one log line. Under the peer lock.
  bool judge_path(Peer& p, std::int64_t now) {
    if (p.uncompressed_refused) return false;
    const PeerControl& c = *p.control;
    const std::uint64_t received = c.received.load(std::memory_order_relaxed);
    const std::uint64_t missed =
        c.lost.load(std::memory_order_relaxed) + c.late.load(std::memory_order_relaxed);
    const bool first = p.path_stretches == 0;
    if (!first && now - p.path_check_at < kPathCheckUs) return true;
    const std::uint64_t got = received - p.path_received;
    const std::uint64_t lacked = missed - p.path_missed;
    p.path_check_at = now;
    p.path_received = received;
    p.path_missed = missed;
    const int stretch = p.path_stretches;
    if (stretch < 2) {
      ++p.path_stretches;
      return true;  // the start, and the end of the first stretch: no judgement
    }
    if (got + lacked < kPathMinFrames || lacked * 100 <= (got + lacked) * kPathMaxMissedPercent) return true;
    p.uncompressed_refused = true;
    p.control->uncompressed_refused.store(1, std::memory_order_relaxed);
    e_->log("es " + *p.kimlik + " yolu sikistirmasiz sesi tasiyamiyor (" + std::to_string(lacked) + "/" +
            std::to_string(got + lacked) + " kare kayip ya da gec); Opus ile devam");
    return false;
  }

  // Under the peer lock.
  bool audio_pass(const std::optional<platform::SocketAddress>& relay) {
    auto guard = e_->outgoing_lock.lock();
    if (guard.broken() || !e_->outgoing) return false;
    bool took = false;
    while (e_->outgoing->try_consume([&](gonderici::OutgoingFrame& entry) noexcept {
      took = true;
      if (entry.length > kMaxPlaintextSize) return;  // discarded unsealed
      // Each peer gets one of the two streams, sealed for it alone: each pair has its own key.
      const bool uncompressed = is_uncompressed(entry);
      const common::Bytes plaintext(entry.bytes.data(), entry.length);
      for (const SendTarget& t : targets_) {
        if (t.uncompressed != uncompressed) continue;
        if (t.route == Route::Direct) {
          e_->send(seal(*t.peer, plaintext), t.peer->current_address);
        } else if (t.route == Route::Relay && relay) {
          send_forward(*t.peer, seal(*t.peer, plaintext), *relay);
        }
      }
    })) {
    }
    return took;
  }

  // Under the peer lock.
  void ping_pass(const std::optional<platform::SocketAddress>& relay) {
    if (targets_.empty()) return;
    const std::int64_t now = e_->now();
    bool any_young = false;
    for (const auto& t : targets_)
      any_young = any_young || t.young;
    const bool relay_due = now - last_relay_ping_ >= (any_young ? kFastPingUs : kSlowPingUs);
    if (relay_due) last_relay_ping_ = now;
    const auto time = static_cast<std::uint64_t>(now > 0 ? now : 0);
    for (const SendTarget& t : targets_) {
      Peer& p = *t.peer;
      std::optional<std::int64_t> next;
      const bool direct_due = now >= p.next_direct_ping && (next = next_direct_ping(p, now)).has_value();
      // Stopped: none until the peer's address, key or our identity changes, or it is heard from.
      if (now >= p.next_direct_ping && !next) p.next_direct_ping = std::numeric_limits<std::int64_t>::max();
      const bool relayed = relay_due && relay && t.route == Route::Relay;
      if (!direct_due && !relayed) continue;
      p.last_ping_number = ++ping_number_;
      const auto ping = build_ping_plaintext(p.last_ping_number, time);
      // The direct copy and the relayed copy are sealed apart: sealed once, whichever copy arrived
      // second would be a replay to the peer, and a relay faster than the direct path would hide
      // every direct pong, keeping the peer on the relay for good.
      if (direct_due) {
        p.next_direct_ping = *next;
        e_->send(seal(p, ping), p.current_address);
      }
      if (relayed) send_forward(p, seal(p, ping), *relay);
    }
  }

  common::Bytes seal(Peer& p, common::Bytes plaintext) noexcept {
    return common::Bytes(sealed_.data(), p.sealer.seal(plaintext, sealed_));
  }

  void send_forward(const Peer& p, common::Bytes sealed, const platform::SocketAddress& relay) {
    const std::size_t n = build_forward_frame(p.relay_id.value_or(RelayId{}), sealed, frame_buffer_);
    e_->send(common::Bytes(frame_buffer_.data(), n), relay);
  }

  std::shared_ptr<EngineShared> e_;
  std::int64_t last_relay_ping_;
  std::uint32_t ping_number_ = 0;
  bool relay_alive_ = false;
  RoomCookie cookie_{};  // the relay's latest, for this pass's room frames
  std::vector<SendTarget> targets_;
  std::vector<std::uint8_t> frame_;  // REGISTER frames (tickets may be long)
  std::array<std::uint8_t, kMaxForwardSize> frame_buffer_{};
  std::array<std::uint8_t, kMaxSealedSize> sealed_{};
};

}  // namespace

void run_sender(std::shared_ptr<EngineShared> engine) {
  Sender(std::move(engine)).run();
}

}  // namespace varnik::akis::ag
