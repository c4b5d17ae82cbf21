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
  std::uint8_t uncompressed = 0;  // 1: primary holds 16-bit samples, not an Opus frame
  std::array<std::uint8_t, wire::kMaxOpusFrameSize> primary{};
  std::array<std::uint8_t, wire::kMaxOpusFrameSize> redundant{};
};

// Fills `f` from a frame's header and bytes, arrived at `arrival_us` (engine time). Any thread; no
// allocation.
inline void fill_received_frame(ReceivedFrame& f, const wire::AudioHeader& header, common::Bytes primary,
                                common::Bytes redundant, bool uncompressed,
                                std::uint64_t arrival_us) noexcept {
  f.beat_position = header.beats;
  f.tempo = header.tempo;
  f.playing = header.playing ? 1 : 0;
  f.uncompressed = uncompressed ? 1 : 0;
  f.arrival_us = arrival_us;
  f.sequence = header.sequence;
  f.frame_length = header.frame_length;
  f.primary_length = static_cast<std::uint16_t>(primary.size());
  f.redundant_length = static_cast<std::uint16_t>(redundant.size());
  std::copy(primary.begin(), primary.end(), f.primary.begin());
  std::copy(redundant.begin(), redundant.end(), f.redundant.begin());
}

// From a parsed audio plaintext.
inline void fill_received_frame(ReceivedFrame& f, const wire::AudioPlaintext& audio,
                                std::uint64_t arrival_us) noexcept {
  fill_received_frame(f, audio.header, audio.primary, audio.redundant, false, arrival_us);
}

// From an uncompressed frame: its samples go where an Opus frame would, with no redundancy.
inline void fill_received_frame(ReceivedFrame& f, const wire::PcmPlaintext& pcm,
                                std::uint64_t arrival_us) noexcept {
  fill_received_frame(f, pcm.header, pcm.samples, {}, true, arrival_us);
}
static_assert(wire::kMaxPcmBytes <= wire::kMaxOpusFrameSize);

inline constexpr std::size_t kPeerPacketQueueCapacity = 256;

// Producer: the receiver thread. Consumer: the peer's player on the audio thread.
class PeerPacketQueue : public common::SpscQueue<ReceivedFrame> {
 public:
  PeerPacketQueue() : SpscQueue(kPeerPacketQueueCapacity) {}  // allocates
};

}  // namespace varnik::akis::ag
