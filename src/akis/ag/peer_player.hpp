#pragma once
// A peer's player as the audio endpoint runs it: the player itself with the consumer end of the
// peer's packet queue, the peer's identity and control words, and the mixing state. And the change
// requests that carry players to and from the audio thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "akis/ag/peer_control.hpp"
#include "akis/ag/received_frame.hpp"
#include "akis/oynatici/player.hpp"
#include "common/result.hpp"
#include "common/spsc_queue.hpp"

namespace varnik::akis::ag {

using Kimlik = std::shared_ptr<const std::string>;

struct PeerPlayer {
  Kimlik kimlik;
  std::shared_ptr<PeerPacketQueue> queue;  // consumer end
  std::shared_ptr<PeerControl> control;
  oynatici::Player player;
  float smoothed_gain = 1.0f;  // starts at the control's target
  float smoothed_pan = 0.0f;
  float peak = 0.0f;
  std::size_t peak_window = 0;
  std::size_t statistics_window = 0;
};

// Builds a player for a peer. Control-side threads; allocates. The error is libopus's text.
common::Result<std::unique_ptr<PeerPlayer>, std::string> create_peer_player(
    Kimlik kimlik, std::shared_ptr<PeerPacketQueue> queue, std::shared_ptr<PeerControl> control,
    std::size_t max_block, std::uint32_t sample_rate);

// Names the player of one peer: the address of the peer's kimlik, which its player shares. Only
// compared, never followed: a live player keeps its kimlik, so no other peer's can share the address.
using KimlikId = std::uintptr_t;
inline KimlikId kimlik_id(const Kimlik& kimlik) noexcept {
  return reinterpret_cast<KimlikId>(kimlik.get());
}

// Either adds a player (`add` set) or removes the player whose kimlik is `remove` (a removal owns
// nothing, so one that finds no player leaves nothing to free). Going back from the audio thread it
// carries retired players, so that nothing is freed there.
struct PlayerChange {
  std::unique_ptr<PeerPlayer> add;
  KimlikId remove = 0;  // 0: not a removal
};

inline constexpr std::size_t kPlayerChangeQueueCapacity = 64;
// Room for every change that can be in flight at once (see StreamEngine::push_player_change).
inline constexpr std::size_t kRetiredPlayerQueueCapacity = kPlayerChangeQueueCapacity + 2;

// Control side to audio thread.
class PlayerChangeQueue : public common::SpscQueue<PlayerChange> {
 public:
  PlayerChangeQueue() : SpscQueue(kPlayerChangeQueueCapacity) {}
};
// Audio thread back to the control side, which frees what it finds there.
class RetiredPlayerQueue : public common::SpscQueue<PlayerChange> {
 public:
  RetiredPlayerQueue() : SpscQueue(kRetiredPlayerQueueCapacity) {}
};

}  // namespace varnik::akis::ag
