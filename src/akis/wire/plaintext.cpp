/*
 * Converts between message bytes and typed values. parse_plaintext picks a reader by the first
 * byte, and both audio kinds share one header reader and one header writer, so a change to the
 * shared fields has to be made in both of those together. Parsed frames are views into the input
 * bytes, which must outlive them. The audio and PCM builders check all sizes before their first
 * write, so a return of 0 leaves `out` untouched.
 */
#include "akis/wire/plaintext.hpp"

#include <algorithm>
#include <cmath>

namespace varnik::akis::wire {
namespace {

using common::load_le;
using common::store_le;

// At 48 kHz these are 2.5, 5, 10 and 20 ms: 120 / 48000 s = 2.5 ms.
bool valid_frame_length(std::uint16_t n) noexcept {
  return n == 120 || n == 240 || n == 480 || n == 960;
}

// Ping and pong differ only in the kind byte. Kind, number and time take 1 + 4 + 8 = 13 bytes,
// which fills the whole array.
std::array<std::uint8_t, kPingSize> ping_like(PlaintextKind kind, std::uint32_t number,
                                              std::uint64_t time_us) noexcept {
  std::array<std::uint8_t, kPingSize> out{};
  out[0] = static_cast<std::uint8_t>(kind);
  store_le(out.data() + kPingNumberOffset, number);
  store_le(out.data() + kPingTimeOffset, time_us);
  return out;
}

bool read_audio_header(common::Bytes b, AudioHeader& h) noexcept;

ParsedPlaintext parse_audio(common::Bytes b) noexcept {
  const std::size_t n = b.size();
  if (n < kAudioHeaderSize) return InvalidPlaintext{};
  AudioHeader h;
  const std::size_t r = load_le<std::uint16_t>(&b[kAudioRedundantLengthOffset]);
  // The order of the tests matters: the subtraction cannot wrap, because the test before it has
  // shown n to be at least 24 + r. With r = 30, n = 53 is refused for want of a primary byte, and
  // n = 100 leaves a primary frame of 47 bytes.
  if (!read_audio_header(b, h) || r > kMaxOpusFrameSize || n < kAudioHeaderSize + r + 1 ||
      n - kAudioHeaderSize - r > kMaxOpusFrameSize) {
    return InvalidPlaintext{};
  }
  return AudioPlaintext{h, b.subspan(kAudioHeaderSize, r), b.subspan(kAudioHeaderSize + r)};
}

// The header fields both audio kinds share, up to the beat position; false when the channels or the
// frame length are not ones a receiver takes.
bool read_audio_header(common::Bytes b, AudioHeader& h) noexcept {
  h.sequence = load_le<std::uint32_t>(&b[kAudioSequenceOffset]);
  h.channels = b[kAudioChannelsOffset];
  h.frame_length = load_le<std::uint16_t>(&b[kAudioFrameLengthOffset]);
  // On false `h` is left partly filled, so callers must discard it.
  if ((h.channels != 1 && h.channels != 2) || !valid_frame_length(h.frame_length)) return false;
  h.playing = (b[kAudioFlagsOffset] & 1u) != 0;
  h.tempo = load_le<float>(&b[kAudioTempoOffset]);
  h.beats = load_le<double>(&b[kAudioBeatsOffset]);
  // A NaN or infinite value costs only that field; the message and its audio still parse.
  if (!std::isfinite(h.tempo)) h.tempo = 0.0f;
  if (!std::isfinite(h.beats)) h.beats = 0.0;
  return true;
}

// Writes the first 21 bytes without a bounds check, so the caller must have made sure of the room.
void write_audio_header(const AudioHeader& h, PlaintextKind kind, std::uint8_t* p) noexcept {
  p[0] = static_cast<std::uint8_t>(kind);
  store_le(p + kAudioSequenceOffset, h.sequence);
  p[kAudioChannelsOffset] = h.channels;
  store_le(p + kAudioFrameLengthOffset, h.frame_length);
  p[kAudioFlagsOffset] = h.playing ? 1 : 0;
  store_le(p + kAudioTempoOffset, h.tempo);
  store_le(p + kAudioBeatsOffset, h.beats);
}

std::size_t pcm_bytes(const AudioHeader& h) noexcept {
  return std::size_t{h.frame_length} * h.channels * kPcmSampleBytes;
}

ParsedPlaintext parse_pcm(common::Bytes b) noexcept {
  if (b.size() < kPcmHeaderSize) return InvalidPlaintext{};
  AudioHeader h;
  if (!read_audio_header(b, h)) return InvalidPlaintext{};
  const std::size_t n = pcm_bytes(h);
  // A 240-sample stereo frame takes 960 bytes and is over the limit of 700, while the same length
  // in mono takes 480 and fits. The exact match also refuses trailing bytes.
  if (n > kMaxPcmBytes || b.size() != kPcmHeaderSize + n) return InvalidPlaintext{};
  return PcmPlaintext{h, b.subspan(kPcmHeaderSize)};
}

}  // namespace

ParsedPlaintext parse_plaintext(common::Bytes b) noexcept {
  if (b.empty()) return InvalidPlaintext{};
  switch (b[0]) {
    case static_cast<std::uint8_t>(PlaintextKind::Audio):
      return parse_audio(b);
    case static_cast<std::uint8_t>(PlaintextKind::Pcm):
      return parse_pcm(b);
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
  // Neither input may overlap `out`, since the header is written before they are copied.
  if (redundant.size() > kMaxOpusFrameSize || primary.empty() || primary.size() > kMaxOpusFrameSize) return 0;
  const std::size_t size = kAudioHeaderSize + redundant.size() + primary.size();
  if (out.size() < size) return 0;
  std::uint8_t* p = out.data();
  write_audio_header(h, PlaintextKind::Audio, p);
  store_le(p + kAudioRedundantLengthOffset, static_cast<std::uint16_t>(redundant.size()));
  std::copy(redundant.begin(), redundant.end(), p + kAudioHeaderSize);
  std::copy(primary.begin(), primary.end(), p + kAudioHeaderSize + redundant.size());
  return size;
}

std::size_t build_pcm_plaintext(const AudioHeader& h, const float* samples,
                                common::MutableBytes out) noexcept {
  if ((h.channels != 1 && h.channels != 2) || !valid_frame_length(h.frame_length)) return 0;
  const std::size_t n = pcm_bytes(h);
  if (n > kMaxPcmBytes || out.size() < kPcmHeaderSize + n) return 0;
  std::uint8_t* p = out.data();
  write_audio_header(h, PlaintextKind::Pcm, p);
  std::uint8_t* q = p + kPcmHeaderSize;
  const std::size_t count = n / kPcmSampleBytes;
  for (std::size_t i = 0; i < count; ++i) {
    const float x = std::clamp(samples[i], -1.0f, 1.0f);
    // Clipping comes first because 1.5 would scale to about 49150, which 16 bits cannot hold. Full
    // scale is ±32767, so -32768 is never written.
    store_le(q + kPcmSampleBytes * i, static_cast<std::int16_t>(std::lrint(x * 32767.0f)));
  }
  return kPcmHeaderSize + n;
}

std::array<std::uint8_t, kPingSize> build_ping_plaintext(std::uint32_t number,
                                                         std::uint64_t time_us) noexcept {
  return ping_like(PlaintextKind::Ping, number, time_us);
}

// The time goes back as received, so the pinger can compare it with its own clock and the two
// clocks need not agree.
std::array<std::uint8_t, kPingSize> build_pong_plaintext(const PingPlaintext& ping) noexcept {
  return ping_like(PlaintextKind::Pong, ping.number, ping.time_us);
}

}  // namespace varnik::akis::wire
