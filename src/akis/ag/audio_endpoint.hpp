#pragma once
// The audio thread's side of the stream engine: once per host block it takes in the player
// additions and removals queued by the control side, feeds each peer's player with the frames the
// receiver queued, mixes all peers with their gain and pan, brings the mix to its master level and
// under the limiter's ceiling, publishes levels and statistics, and hands the captured audio to the
// frame sender. It never locks and never allocates.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "akis/ag/mix_control.hpp"
#include "akis/ag/mix_limiter.hpp"
#include "akis/ag/peer_player.hpp"
#include "akis/gonderici/frame_sender.hpp"
#include "akis/gonderici/outgoing_frame_queue.hpp"
#include "common/transport_snapshot.hpp"
#include "platform/parker.hpp"

namespace varnik::akis::ag {

inline constexpr std::size_t kMaxPlayers = 16;

using EngineClock = std::int64_t (*)() noexcept;  // monotonic microseconds

// One peer's own output for a block: its left and right arrays, each as long as the block; none
// (both null) while the host keeps that output off.
struct PeerBus {
  float* left = nullptr;
  float* right = nullptr;
};
// By the peers' places (PeerControl::place).
using PeerBuses = std::array<PeerBus, kMaxPlayers>;

// What the engine hands an endpoint when it builds one.
struct AudioEndpointParts {
  std::vector<std::unique_ptr<PeerPlayer>> players;  // one per peer existing at creation
  std::unique_ptr<gonderici::FrameSender> sender;
  std::shared_ptr<PlayerChangeQueue> changes;               // consumer end
  std::shared_ptr<RetiredPlayerQueue> retired;              // producer end
  std::shared_ptr<gonderici::OutgoingFrameQueue> outgoing;  // producer end
  std::shared_ptr<platform::Parker> sender_wake;
  std::shared_ptr<std::atomic<bool>> alive;
  std::shared_ptr<MixControl> mix;  // the engine's; none: the endpoint's own, at its defaults
  EngineClock clock = nullptr;
  std::int64_t start_us = 0;  // the engine's start on `clock`
  std::size_t max_block = 64;
  std::uint32_t sample_rate = 48000;
};

class AudioEndpoint {
 public:
  // Set-up thread; allocates. The live flag is set.
  explicit AudioEndpoint(AudioEndpointParts parts);
  // Clears the live flag first, then frees everything. Set-up thread.
  ~AudioEndpoint();
  AudioEndpoint(const AudioEndpoint&) = delete;
  AudioEndpoint& operator=(const AudioEndpoint&) = delete;

  // One host block: `capture` is interleaved stereo (`capture_samples` long), `mix` receives the sum
  // of all peers at the master level, limited (its prefix arrives zeroed). Each bus of `buses` that is
  // on receives, for the block's frames, the peer of its place as it went into the mix (after its
  // gain and pan, before the master level and the limiter), or silence. Audio thread; never
  // allocates, locks or blocks (the sender wake is one system call, and only when the sender sleeps).
  void process_block(const float* capture, std::size_t capture_samples, float* mix, std::size_t mix_samples,
                     std::size_t channels, const common::TransportSnapshot& transport, bool send,
                     const PeerBuses* buses = nullptr) noexcept;

  // Audio thread (or tests between blocks).
  std::size_t player_count() const noexcept { return players_.size(); }
  const PeerPlayer& player(std::size_t i) const noexcept { return *players_[i]; }
  MixControl& mix_control() const noexcept { return *mix_; }

 private:
  void apply_player_changes() noexcept;
  void retire(PlayerChange change) noexcept;
  void mix_player(std::size_t slot, PeerPlayer& p, float* mix, std::size_t frames, std::size_t channels,
                  const PeerBus* bus, std::uint64_t now) noexcept;
  void finish_mix(float* mix, std::size_t frames, std::size_t channels) noexcept;

  // The pan law's two factors for the pan they were last worked out for, one per mixing slot. They
  // depend on the pan alone, so a slot that changes hands keeps them correct.
  struct PanFactors {
    float pan = std::numeric_limits<float>::quiet_NaN();  // equal to no pan, so the first use works them out
    float left = 0.0f;
    float right = 0.0f;
  };

  std::vector<std::unique_ptr<PeerPlayer>> players_;
  std::array<PanFactors, kMaxPlayers> pan_factors_{};
  std::unique_ptr<gonderici::FrameSender> sender_;
  std::unique_ptr<float[]> scratch_;
  std::size_t scratch_samples_;
  std::shared_ptr<PlayerChangeQueue> changes_;
  std::shared_ptr<RetiredPlayerQueue> retired_;
  std::shared_ptr<gonderici::OutgoingFrameQueue> outgoing_;
  std::shared_ptr<platform::Parker> sender_wake_;
  std::shared_ptr<std::atomic<bool>> alive_;
  std::shared_ptr<MixControl> mix_;
  float master_gain_;  // smoothed, towards the control's target
  MixLimiter limiter_;
  EngineClock clock_;
  std::int64_t start_us_;
  std::uint32_t sample_rate_;
};

}  // namespace varnik::akis::ag
