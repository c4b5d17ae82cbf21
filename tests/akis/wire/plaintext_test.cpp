/*
 * Checks the plaintext parser and builders against each other and against hand-made bytes. The
 * parser sorts a buffer into invalid, audio, ping or pong by its first byte, then by its length
 * and header fields. Audio buffers for the parser tests mostly come from a local helper that
 * writes the fields directly, so they can hold values and lengths that the real builder refuses.
 * The builder tests cover the size limits and a ping that is parsed, answered with a pong and
 * parsed again.
 */
#include "akis/wire/plaintext.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace varnik::akis::wire {
namespace {

// An audio plaintext with r redundant and p primary bytes; the header can be edited afterwards.
std::vector<std::uint8_t> audio(std::size_t r, std::size_t p, AudioHeader h = {}) {
  // The header takes 23 bytes, so audio(10, 0) is 33 bytes long. The 0xEE filler stands for frame
  // data, which these tests never decode.
  std::vector<std::uint8_t> out(kAudioHeaderSize + r + p, 0xEE);
  out[0] = 0;
  common::store_le<std::uint32_t>(&out[kAudioSequenceOffset], h.sequence);
  out[kAudioChannelsOffset] = h.channels;
  common::store_le<std::uint16_t>(&out[kAudioFrameLengthOffset], h.frame_length);
  out[kAudioFlagsOffset] = h.playing;
  common::store_le<float>(&out[kAudioTempoOffset], h.tempo);
  common::store_le<double>(&out[kAudioBeatsOffset], h.beats);
  // The length field follows r, so a test that needs it to disagree with the real layout must
  // overwrite it after this call.
  common::store_le<std::uint16_t>(&out[kAudioRedundantLengthOffset], static_cast<std::uint16_t>(r));
  return out;
}

// Takes the buffer by value, so one ping can serve several table rows while the original stays
// intact.
std::vector<std::uint8_t> with(std::vector<std::uint8_t> v, std::size_t at, std::uint8_t value) {
  v[at] = value;
  return v;
}

// The names are looked up by variant index, so their order must match the order of the
// alternatives in ParsedPlaintext.
std::string kind_of(const ParsedPlaintext& p) {
  static const char* names[] = {"Invalid", "Audio", "Ping", "Pong"};
  return names[p.index()];
}

TEST(ParsePlaintext, KindAndLengthTable) {
  std::vector<std::uint8_t> ping(13, 0), pong(13, 0);
  ping[0] = 1;
  pong[0] = 2;
  // Of the 823 bytes, 23 are header and 701 would be redundant, which leaves 99 for the primary
  // frame. Everything fits, so only the 700-byte limit on r can reject it.
  auto r_too_long = audio(0, 800);
  common::store_le<std::uint16_t>(&r_too_long[kAudioRedundantLengthOffset], 701);
  auto r_past_end = audio(10, 0);  // claims 10 redundant bytes, no primary frame
  auto short_for_r = audio(0, 5);
  // With r = 5 the smallest valid length is 23 + 5 + 1 = 29, one more than the 28 bytes here.
  common::store_le<std::uint16_t>(&short_for_r[kAudioRedundantLengthOffset], 5);  // r + 24 > 28
  auto bad_frame_length = audio(0, 10);
  common::store_le<std::uint16_t>(&bad_frame_length[kAudioFrameLengthOffset], 100);

  // The rows sit on both sides of each limit: a ping or pong is exactly 13 bytes, and audio needs
  // at least one primary byte after its header, hence 23 fails and 24 passes.
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::string kind;
  } cases[] = {
      {"empty", {}, "Invalid"},
      {"ping", ping, "Ping"},
      {"pong", pong, "Pong"},
      {"ping of 12", std::vector<std::uint8_t>(ping.begin(), ping.end() - 1), "Invalid"},
      {"pong of 14", with(std::vector<std::uint8_t>(14, 0), 0, 2), "Invalid"},
      {"kind 3", with(ping, 0, 3), "Invalid"},
      {"audio of 23 bytes", audio(0, 0), "Invalid"},
      {"audio of 24 bytes", audio(0, 1), "Audio"},
      {"largest audio", audio(700, 700), "Audio"},
      {"primary of 701", audio(0, 701), "Invalid"},
      {"r = 701", r_too_long, "Invalid"},
      {"r past the end", r_past_end, "Invalid"},
      {"length below r + 24", short_for_r, "Invalid"},
      {"0 channels", with(audio(0, 10), kAudioChannelsOffset, 0), "Invalid"},
      {"3 channels", with(audio(0, 10), kAudioChannelsOffset, 3), "Invalid"},
      {"mono", with(audio(0, 10), kAudioChannelsOffset, 1), "Audio"},
      {"frame length 100", bad_frame_length, "Invalid"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(kind_of(parse_plaintext(c.bytes)), c.kind) << c.name;

  for (const std::uint16_t n : std::array<std::uint16_t, 4>{120, 240, 480, 960}) {
    AudioHeader h;
    h.frame_length = n;
    EXPECT_EQ(kind_of(parse_plaintext(audio(0, 3, h))), "Audio") << n;
  }
}

TEST(ParsePlaintext, AudioFieldsAndFrames) {
  AudioHeader h{.sequence = 0xFFFFFFFE,
                .channels = 1,
                .frame_length = 480,
                .playing = true,
                .tempo = 97.5f,
                .beats = 1234.25};
  const std::vector<std::uint8_t> redundant{1, 2, 3}, primary{4, 5, 6, 7};
  std::vector<std::uint8_t> buffer(kMaxPlaintextSize);
  const std::size_t n = build_audio_plaintext(h, redundant, primary, buffer);
  ASSERT_EQ(n, 30u);
  // The primary frame has no length field: its size is what remains after the header and the
  // redundant bytes, 30 - 23 - 3 = 4. Left at full size, the buffer would claim a primary of 1397
  // bytes and be invalid.
  buffer.resize(n);
  buffer[kAudioFlagsOffset] = 0xFF;  // only bit 0 matters

  const auto parsed = parse_plaintext(buffer);
  ASSERT_TRUE(std::holds_alternative<AudioPlaintext>(parsed));
  const auto& a = std::get<AudioPlaintext>(parsed);
  EXPECT_EQ(a.header.sequence, h.sequence);
  EXPECT_EQ(a.header.channels, 1);
  EXPECT_EQ(a.header.frame_length, 480);
  EXPECT_TRUE(a.header.playing);
  EXPECT_EQ(a.header.tempo, 97.5f);
  EXPECT_EQ(a.header.beats, 1234.25);
  EXPECT_EQ(std::vector(a.redundant.begin(), a.redundant.end()), redundant);
  EXPECT_EQ(std::vector(a.primary.begin(), a.primary.end()), primary);

  // Every bit except bit 0 is set, so a parser that tested the whole byte for non-zero would
  // wrongly report playing.
  buffer[kAudioFlagsOffset] = 0xFE;
  EXPECT_FALSE(std::get<AudioPlaintext>(parse_plaintext(buffer)).header.playing);
}

TEST(ParsePlaintext, NonFiniteTempoAndBeatsReadAsZero) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  // The first pair has a finite beats value, which shows that each field is replaced on its own.
  for (const auto& [tempo, beats] :
       {std::pair{std::nanf(""), 1.0}, std::pair{kInf, -double(kInf)}, std::pair{-kInf, std::nan("")}}) {
    AudioHeader h;
    h.tempo = tempo;
    h.beats = beats;
    const auto parsed = parse_plaintext(audio(0, 1, h));
    ASSERT_TRUE(std::holds_alternative<AudioPlaintext>(parsed));
    const auto& a = std::get<AudioPlaintext>(parsed).header;
    // NaN compares unequal even to itself, so the expected value has to be chosen with isfinite
    // instead of taken from the input.
    EXPECT_EQ(a.tempo, std::isfinite(tempo) ? tempo : 0.0f);
    EXPECT_EQ(a.beats, std::isfinite(beats) ? beats : 0.0);
  }
}

TEST(BuildPlaintext, RefusesWhatCouldNotBeParsed) {
  std::vector<std::uint8_t> out(kMaxPlaintextSize);
  const std::vector<std::uint8_t> f700(700, 1), f701(701, 1);
  EXPECT_EQ(build_audio_plaintext({}, f700, f700, out), kMaxPlaintextSize);
  EXPECT_EQ(build_audio_plaintext({}, f701, f700, out), 0u);
  EXPECT_EQ(build_audio_plaintext({}, {}, f701, out), 0u);
  // Redundant data alone is refused, matching the parser's demand for a primary byte.
  EXPECT_EQ(build_audio_plaintext({}, f700, {}, out), 0u);
  // 23 + 700 = 723 bytes are needed, so this output is one byte short and the builder returns 0.
  EXPECT_EQ(build_audio_plaintext({}, {}, f700, std::span(out).first(722)), 0u);
}

TEST(BuildPlaintext, PingAndPong) {
  const auto ping = build_ping_plaintext(0x01020304, 0x1122334455667788);
  // Kind 1, then the 4-byte number and the 8-byte time, both with the lowest byte first.
  const std::array<std::uint8_t, 13> expected{1, 4, 3, 2, 1, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
  EXPECT_EQ(ping, expected);

  const auto parsed = parse_plaintext(ping);
  ASSERT_TRUE(std::holds_alternative<PingPlaintext>(parsed));
  const auto pong = build_pong_plaintext(std::get<PingPlaintext>(parsed));
  EXPECT_EQ(pong[0], 2);
  // Only the kind byte differs; the pong returns the ping's number and time unchanged.
  EXPECT_TRUE(std::equal(ping.begin() + 1, ping.end(), pong.begin() + 1));
  const auto back = parse_plaintext(pong);
  ASSERT_TRUE(std::holds_alternative<PongPlaintext>(back));
  EXPECT_EQ(std::get<PongPlaintext>(back).number, 0x01020304u);
  EXPECT_EQ(std::get<PongPlaintext>(back).time_us, 0x1122334455667788u);
}

}  // namespace
}  // namespace varnik::akis::wire
