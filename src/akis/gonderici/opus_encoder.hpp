#pragma once
// The Opus encoder of the capture path: 48 kHz, restricted low delay, constant bitrate, 5 ms frames
// (2.5 ms for the lowest latency).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/result.hpp"

struct OpusEncoder;

namespace varnik::akis::gonderici {

inline constexpr int kOpusSampleRate = 48000;
inline constexpr std::size_t kFrameSamples = 240;       // per channel: 5 ms at 48 kHz
inline constexpr std::size_t kShortFrameSamples = 120;  // 2.5 ms, for the lowest latency
inline constexpr std::int32_t kStereoBitrate = 128000;
inline constexpr std::int32_t kMonoBitrate = 96000;
// The longest Opus frame the capture path writes: twice what the stereo bitrate gives a frame (80
// bytes), well within the wire's 700. The encoder is held to it, so every buffer behind it is sized
// for frames of this length.
inline constexpr std::size_t kMaxSentFrameBytes = 160;
static_assert(kMaxSentFrameBytes >= 2 * kStereoBitrate * kFrameSamples / kOpusSampleRate / 8);
static_assert(kStereoBitrate >= kMonoBitrate);

struct OpusEncoderDeleter {
  void operator()(OpusEncoder* encoder) const noexcept;
};
using OpusEncoderPtr = std::unique_ptr<OpusEncoder, OpusEncoderDeleter>;

// Creates and configures the encoder for 1 or 2 channels (anything but 1 means 2). On failure the
// text names the failing call and libopus's description, e.g. "opus_encoder_create: invalid
// argument". Set-up thread; allocates.
common::Result<OpusEncoderPtr, std::string> create_opus_encoder(std::size_t channels);

}  // namespace varnik::akis::gonderici
