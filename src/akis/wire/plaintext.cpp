/*
 * Converts between plaintext bytes and typed messages, checking lengths before it reads or writes
 * a field. Parsing branches on the kind byte, and an unknown kind, wrong length or out-of-range
 * field yields InvalidPlaintext, not a half-filled message. A parsed audio message holds views, so
 * the bytes handed in must outlive it. No state is kept between calls.
 */
#include "akis/wire/plaintext.hpp"

#include <algorithm>
#include <cmath>

namespace varnik::akis::wire {
namespace {

using common::load_le;
using common::store_le;

// At 48 kHz these lengths last 2.5, 5, 10 and 20 ms.
bool valid_frame_length(std::uint16_t n) noexcept {
  return n == 120 || n == 240 || n == 480 || n == 960;
}

std::array<std::uint8_t, kPingSize> ping_like(PlaintextKind kind, std::uint32_t number,
                                              std::uint64_t time_us) noexcept {
  std::array<std::uint8_t, kPingSize> out{};
  out[0] = static_cast<std::uint8_t>(kind);
  store_le(out.data() + kPingNumberOffset, number);
  store_le(out.data() + kPingTimeOffset, time_us);
  return out;
}

ParsedPlaintext parse_audio(common::Bytes b) noexcept {
  const std::size_t n = b.size();
  if (n < kAudioHeaderSize) return InvalidPlaintext{};
  AudioHeader h;
  h.sequence = load_le<std::uint32_t>(&b[kAudioSequenceOffset]);
  h.channels = b[kAudioChannelsOffset];
  h.frame_length = load_le<std::uint16_t>(&b[kAudioFrameLengthOffset]);
  const std::size_t r = load_le<std::uint16_t>(&b[kAudioRedundantLengthOffset]);
  // The order of the tests matters: the last subtraction is unsigned and would wrap if the test
  // before it had not ruled out a short message. With r = 50, a 100-byte message leaves 27 bytes
  // of primary frame, while one of 73 leaves none and is refused.
  if ((h.channels != 1 && h.channels != 2) || !valid_frame_length(h.frame_length) || r > kMaxOpusFrameSize ||
      n < kAudioHeaderSize + r + 1 || n - kAudioHeaderSize - r > kMaxOpusFrameSize) {
    return InvalidPlaintext{};
  }
  h.playing = (b[kAudioFlagsOffset] & 1u) != 0;
  h.tempo = load_le<float>(&b[kAudioTempoOffset]);
  h.beats = load_le<double>(&b[kAudioBeatsOffset]);
  // A bad tempo or beat position costs only that value; the audio in the same message still gets
  // through.
  if (!std::isfinite(h.tempo)) h.tempo = 0.0f;
  if (!std::isfinite(h.beats)) h.beats = 0.0;
  return AudioPlaintext{h, b.subspan(kAudioHeaderSize, r), b.subspan(kAudioHeaderSize + r)};
}

}  // namespace

ParsedPlaintext parse_plaintext(common::Bytes b) noexcept {
  if (b.empty()) return InvalidPlaintext{};
  switch (b[0]) {
    case static_cast<std::uint8_t>(PlaintextKind::Audio):
      return parse_audio(b);
    case static_cast<std::uint8_t>(PlaintextKind::Ping):
    case static_cast<std::uint8_t>(PlaintextKind::Pong): {
      if (b.size() != kPingSize) return InvalidPlaintext{};
      const auto number = load_le<std::uint32_t>(&b[kPingNumberOffset]);
      const auto time_us = load_le<std::uint64_t>(&b[kPingTimeOffset]);
      if (b[0] == static_cast<std::uint8_t>(PlaintextKind::Ping)) return PingPlaintext{number, time_us};
      return PongPlaintext{number, time_us};
    }
    default:
      return InvalidPlaintext{};
  }
}

std::size_t build_audio_plaintext(const AudioHeader& h, common::Bytes redundant, common::Bytes primary,
                                  common::MutableBytes out) noexcept {
  // Only the sizes are checked here. The header is written as given, so parse_audio accepts the
  // result only if the caller set 1 or 2 channels and a valid frame length.
  if (redundant.size() > kMaxOpusFrameSize || primary.empty() || primary.size() > kMaxOpusFrameSize) return 0;
  const std::size_t size = kAudioHeaderSize + redundant.size() + primary.size();
  if (out.size() < size) return 0;
  std::uint8_t* p = out.data();
  p[0] = static_cast<std::uint8_t>(PlaintextKind::Audio);
  store_le(p + kAudioSequenceOffset, h.sequence);
  p[kAudioChannelsOffset] = h.channels;
  store_le(p + kAudioFrameLengthOffset, h.frame_length);
  p[kAudioFlagsOffset] = h.playing ? 1 : 0;
  store_le(p + kAudioTempoOffset, h.tempo);
  store_le(p + kAudioBeatsOffset, h.beats);
  // The cast loses nothing, as the size is at most 700. The primary frame's length is not stored:
  // the parser takes whatever follows the redundant frame.
  store_le(p + kAudioRedundantLengthOffset, static_cast<std::uint16_t>(redundant.size()));
  std::copy(redundant.begin(), redundant.end(), p + kAudioHeaderSize);
  std::copy(primary.begin(), primary.end(), p + kAudioHeaderSize + redundant.size());
  return size;
}

std::array<std::uint8_t, kPingSize> build_ping_plaintext(std::uint32_t number,
                                                         std::uint64_t time_us) noexcept {
  return ping_like(PlaintextKind::Ping, number, time_us);
}

// The time goes back untouched, so the pinging side can compare it with its own clock without the
// two clocks having to agree.
std::array<std::uint8_t, kPingSize> build_pong_plaintext(const PingPlaintext& ping) noexcept {
  return ping_like(PlaintextKind::Pong, ping.number, ping.time_us);
}

}  // namespace varnik::akis::wire
