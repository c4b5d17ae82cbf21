#pragma once
// The plaintext messages carried inside sealed packets. The first byte is the kind.
//
// Audio (kind 0), 24 bytes or more:
//   0 kind | 1 sequence u32 | 5 channels u8 | 6 frame length u16 | 8 flags u8 (bit 0: playing)
//   9 tempo f32 | 13 beat position f64 | 21 r u16 | 23 redundant frame (r bytes) | primary frame
// Uncompressed audio (kind 3): the audio header up to the beat position, then the frame's samples as
// 16-bit signed little-endian integers, interleaved, exactly frame length × channels of them:
//   0 kind | 1 sequence u32 | 5 channels u8 | 6 frame length u16 | 8 flags u8 | 9 tempo f32
//   21 samples. A receiver that does not know the kind drops it.
// Ping (kind 1) and pong (kind 2), exactly 13 bytes:
//   0 kind | 1 ping number u32 | 5 send time u64 (microseconds since the sender's engine start)
// A pong repeats bytes 1..13 of the ping it answers.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>

#include "common/bytes.hpp"
#include "sifre/sealed_packet.hpp"

namespace varnik::akis::wire {

enum class PlaintextKind : std::uint8_t { Audio = 0, Ping = 1, Pong = 2, Pcm = 3 };

inline constexpr std::size_t kAudioSequenceOffset = 1;
inline constexpr std::size_t kAudioChannelsOffset = 5;
inline constexpr std::size_t kAudioFrameLengthOffset = 6;
inline constexpr std::size_t kAudioFlagsOffset = 8;
inline constexpr std::size_t kAudioTempoOffset = 9;
inline constexpr std::size_t kAudioBeatsOffset = 13;
inline constexpr std::size_t kAudioRedundantLengthOffset = 21;
inline constexpr std::size_t kAudioHeaderSize = 23;
inline constexpr std::size_t kMaxOpusFrameSize = 700;
inline constexpr std::size_t kMaxPlaintextSize = kAudioHeaderSize + 2 * kMaxOpusFrameSize;
inline constexpr std::size_t kMaxSealedSize = kMaxPlaintextSize + sifre::kSealOverhead;

// Uncompressed frames: the header ends where an audio message's redundant length begins, and the
// samples fill at most one frame slot of the receive path, so 2.5 ms of stereo (480 bytes) at most.
inline constexpr std::size_t kPcmHeaderSize = kAudioRedundantLengthOffset;
inline constexpr std::size_t kPcmSampleBytes = 2;
inline constexpr std::size_t kMaxPcmBytes = kMaxOpusFrameSize;
inline constexpr std::size_t kPcmFrameSamples = 120;  // per channel: what the sender writes
inline constexpr std::size_t kPcmStereoFrameBytes = kPcmFrameSamples * 2 * kPcmSampleBytes;
static_assert(kPcmStereoFrameBytes <= kMaxPcmBytes);

inline constexpr std::size_t kPingNumberOffset = 1;
inline constexpr std::size_t kPingTimeOffset = 5;
inline constexpr std::size_t kPingSize = 13;

static_assert(kAudioChannelsOffset == kAudioSequenceOffset + sizeof(std::uint32_t));
static_assert(kAudioFlagsOffset == kAudioFrameLengthOffset + sizeof(std::uint16_t));
static_assert(kAudioBeatsOffset == kAudioTempoOffset + sizeof(float));
static_assert(kAudioRedundantLengthOffset == kAudioBeatsOffset + sizeof(double));
static_assert(kAudioHeaderSize == kAudioRedundantLengthOffset + sizeof(std::uint16_t));
static_assert(kPingSize == kPingTimeOffset + sizeof(std::uint64_t));
static_assert(kMaxPlaintextSize == 1423 && kMaxSealedSize == 1455);

// The header fields of an audio message.
struct AudioHeader {
  std::uint32_t sequence = 0;
  std::uint8_t channels = 2;
  std::uint16_t frame_length = 240;  // samples at 48 kHz: 120, 240, 480 or 960
  bool playing = false;
  float tempo = 120.0f;
  double beats = 0.0;
};

// A parsed audio message; the frames point into the parsed bytes.
struct AudioPlaintext {
  AudioHeader header;
  common::Bytes redundant;  // empty when the sender had no previous frame
  common::Bytes primary;    // 1..700 bytes
};

// A parsed uncompressed frame; the samples point into the parsed bytes (frame length × channels
// 16-bit little-endian samples).
struct PcmPlaintext {
  AudioHeader header;
  common::Bytes samples;
};

struct PingPlaintext {
  std::uint32_t number = 0;
  std::uint64_t time_us = 0;
};
struct PongPlaintext {
  std::uint32_t number = 0;
  std::uint64_t time_us = 0;
};
struct InvalidPlaintext {};

using ParsedPlaintext =
    std::variant<InvalidPlaintext, AudioPlaintext, PingPlaintext, PongPlaintext, PcmPlaintext>;

// Reads a plaintext; anything malformed is InvalidPlaintext. Non-finite tempo or beat position
// reads as 0. Pure; any thread; never allocates.
ParsedPlaintext parse_plaintext(common::Bytes bytes) noexcept;

// Writes an audio message into `out`. Returns its size, or 0 when a frame is too long, the primary
// frame is empty, or `out` is too small. Any thread; never allocates.
std::size_t build_audio_plaintext(const AudioHeader& header, common::Bytes redundant, common::Bytes primary,
                                  common::MutableBytes out) noexcept;

// Writes an uncompressed frame of `header.frame_length` × `header.channels` interleaved samples
// (clipped to ±1 and rounded to 16 bits) into `out`. Returns its size, or 0 when the header is not
// one a receiver takes (channels 1 or 2, a frame length of 120, 240, 480 or 960, at most
// kMaxPcmBytes of samples) or `out` is too small. Any thread; never allocates.
std::size_t build_pcm_plaintext(const AudioHeader& header, const float* samples,
                                common::MutableBytes out) noexcept;

std::array<std::uint8_t, kPingSize> build_ping_plaintext(std::uint32_t number,
                                                         std::uint64_t time_us) noexcept;
std::array<std::uint8_t, kPingSize> build_pong_plaintext(const PingPlaintext& ping) noexcept;

}  // namespace varnik::akis::wire
