#pragma once
// Audio plaintexts on their way from the audio thread (producer) to the sender thread (consumer),
// which seals each one and sends it to every peer.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "akis/gonderici/opus_encoder.hpp"
#include "akis/wire/plaintext.hpp"
#include "common/spsc_queue.hpp"

namespace varnik::akis::gonderici {

inline constexpr std::size_t kOutgoingFrameQueueCapacity = 256;
// The longest plaintext the capture path builds: a header and two frames (the new one and the
// previous one as redundancy) of at most kMaxSentFrameBytes each, or an uncompressed stereo frame.
inline constexpr std::size_t kOutgoingFrameBytes = std::max(
    wire::kAudioHeaderSize + 2 * kMaxSentFrameBytes, wire::kPcmHeaderSize + wire::kPcmStereoFrameBytes);

struct OutgoingFrame {
  std::uint16_t length = 0;                               // plaintext bytes at the start of `bytes`
  std::array<std::uint8_t, kOutgoingFrameBytes> bytes{};  // the plaintext, then zeros
};
static_assert(kOutgoingFrameBytes <= wire::kMaxPlaintextSize);

class OutgoingFrameQueue : public common::SpscQueue<OutgoingFrame> {
 public:
  // Set-up thread; allocates the 256 entries.
  OutgoingFrameQueue() : SpscQueue(kOutgoingFrameQueueCapacity) {}
};

}  // namespace varnik::akis::gonderici
