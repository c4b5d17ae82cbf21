#pragma once
// One received audio frame on its way from the receiver thread to the peer's player.

#include <algorithm>
#include <array>
#include <cstdint>

#include "akis/wire/plaintext.hpp"
#include "common/spsc_queue.hpp"

namespace varnik::akis::ag {

// The scalar fields come first, largest first, so that the entry carries no padding but the end's.
struct ReceivedFrame {
  double beat_position = 0.0;
  std::uint64_t arrival_us = 0;  // engine time
  float tempo = 0.0f;
  std::uint32_t sequence = 0;
  std::uint16_t frame_length = 0;
  std::uint16_t primary_length = 0;    // 1..700
  std::uint16_t redundant_length = 0;  // 0 = none
  std::uint8_t playing = 0;
  std::array<std::uint8_t, wire::kMaxOpusFrameSize> primary{};
  std::array<std::uint8_t, wire::kMaxOpusFrameSize> redundant{};
};

// Fills `f` from a parsed audio plaintext that arrived at `arrival_us` (engine time). Any thread; no
// allocation.
inline void fill_received_frame(ReceivedFrame& f, const wire::AudioPlaintext& audio,
                                std::uint64_t arrival_us) noexcept {
  f.beat_position = audio.header.beats;
  f.tempo = audio.header.tempo;
  f.playing = audio.header.playing ? 1 : 0;
  f.arrival_us = arrival_us;
  f.sequence = audio.header.sequence;
  f.frame_length = audio.header.frame_length;
  f.primary_length = static_cast<std::uint16_t>(audio.primary.size());
  f.redundant_length = static_cast<std::uint16_t>(audio.redundant.size());
  std::copy(audio.primary.begin(), audio.primary.end(), f.primary.begin());
  std::copy(audio.redundant.begin(), audio.redundant.end(), f.redundant.begin());
}

inline constexpr std::size_t kPeerPacketQueueCapacity = 256;

// Producer: the receiver thread. Consumer: the peer's player on the audio thread.
class PeerPacketQueue : public common::SpscQueue<ReceivedFrame> {
 public:
  PeerPacketQueue() : SpscQueue(kPeerPacketQueueCapacity) {}  // allocates
};

}  // namespace varnik::akis::ag
