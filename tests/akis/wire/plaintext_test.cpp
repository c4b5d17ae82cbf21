/*
 * Tests how plaintexts are parsed and built; the first byte gives the kind: 0 audio, 1 ping, 2
 * pong, 3 uncompressed samples. Helpers lay out raw messages by hand, so the parser also meets
 * shapes that the builders refuse to make. Round-trip tests then go the other way: a builder lays
 * out the bytes, the parser reads back just those bytes, and the fields must agree. The audio and
 * PCM builders return the length they used, or 0 for a refusal, and the tests hold them to the
 * same limits as the parser.
 */
#include "akis/wire/plaintext.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace varnik::akis::wire {
namespace {

// An audio plaintext with r redundant and p primary bytes; the header can be edited afterwards.
std::vector<std::uint8_t> audio(std::size_t r, std::size_t p, AudioHeader h = {}) {
  // The frames are filled with 0xEE and the fields are stored over the front at their offsets.
  // With r = 0 and p = 1 this gives 24 bytes, the shortest audio message the parser takes.
  std::vector<std::uint8_t> out(kAudioHeaderSize + r + p, 0xEE);
  out[0] = 0;
  common::store_le<std::uint32_t>(&out[kAudioSequenceOffset], h.sequence);
  out[kAudioChannelsOffset] = h.channels;
  common::store_le<std::uint16_t>(&out[kAudioFrameLengthOffset], h.frame_length);
  out[kAudioFlagsOffset] = h.playing;
  common::store_le<float>(&out[kAudioTempoOffset], h.tempo);
  common::store_le<double>(&out[kAudioBeatsOffset], h.beats);
  // The length field always matches r here; a test that needs a lying length overwrites it
  // afterwards.
  common::store_le<std::uint16_t>(&out[kAudioRedundantLengthOffset], static_cast<std::uint16_t>(r));
  return out;
}

// Works on its own copy, so one base message such as `ping` can serve several table rows. `at`
// must lie inside the vector, as the index is not checked.
std::vector<std::uint8_t> with(std::vector<std::uint8_t> v, std::size_t at, std::uint8_t value) {
  v[at] = value;
  return v;
}

// An uncompressed plaintext of `frames` × `channels` samples and `extra` bytes more.
std::vector<std::uint8_t> pcm(std::uint16_t frames, std::uint8_t channels, std::size_t extra = 0) {
  AudioHeader h;
  h.frame_length = frames;
  h.channels = channels;
  auto out = audio(0, 0, h);
  // Resizing keeps the header bytes already written and fills only the new ones with 0x11. 120
  // frames of 2 channels give 120 * 2 * 2 = 480 sample bytes.
  out.resize(kPcmHeaderSize + std::size_t{frames} * channels * 2 + extra, 0x11);
  out[0] = 3;
  return out;
}

// `n` must not exceed the size, or the unsigned subtraction wraps to a huge length.
std::vector<std::uint8_t> cut(std::vector<std::uint8_t> v, std::size_t n) {
  v.resize(v.size() - n);
  return v;
}

std::string kind_of(const ParsedPlaintext& p) {
  // The order must follow the alternatives of the ParsedPlaintext variant, since index() picks the
  // name. A new or moved alternative needs the same change here, or the table below compares wrong
  // names.
  static const char* names[] = {"Invalid", "Audio", "Ping", "Pong", "Pcm"};
  return names[p.index()];
}

TEST(ParsePlaintext, KindAndLengthTable) {
  std::vector<std::uint8_t> ping(13, 0), pong(13, 0);
  ping[0] = 1;
  pong[0] = 2;
  // With r = 701 the 800 bytes after the header still leave 99 for the primary frame, so only the
  // limit of 700 can refuse this message.
  auto r_too_long = audio(0, 800);
  common::store_le<std::uint16_t>(&r_too_long[kAudioRedundantLengthOffset], 701);
  // The message is 23 + 10 = 33 bytes long, one less than the r + 24 needed for at least one
  // primary byte.
  auto r_past_end = audio(10, 0);  // claims 10 redundant bytes, no primary frame
  auto short_for_r = audio(0, 5);
  common::store_le<std::uint16_t>(&short_for_r[kAudioRedundantLengthOffset], 5);  // r + 24 > 28
  auto bad_frame_length = audio(0, 10);
  common::store_le<std::uint16_t>(&bad_frame_length[kAudioFrameLengthOffset], 100);

  // Each refused row starts from a shape that would otherwise pass and breaks one rule, so a
  // failure points at that rule. The two accepted PCM rows both carry 480 sample bytes: 120 stereo
  // frames or 240 mono ones.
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
      {"kind 3 of ping size", with(ping, 0, 3), "Invalid"},
      {"kind 4", with(pcm(120, 2), 0, 4), "Invalid"},
      {"pcm, 2.5 ms stereo", pcm(120, 2), "Pcm"},
      {"pcm, 5 ms mono", pcm(240, 1), "Pcm"},
      {"pcm, 5 ms stereo (960 bytes)", pcm(240, 2), "Invalid"},
      {"pcm a byte short", cut(pcm(120, 2), 1), "Invalid"},
      {"pcm a byte long", with(pcm(120, 2, 1), 0, 3), "Invalid"},
      {"pcm header only", cut(pcm(120, 2), 480), "Invalid"},
      {"pcm of 3 channels", with(pcm(120, 2), kAudioChannelsOffset, 3), "Invalid"},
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

  // These four are the frame lengths an audio message may have; 100 in the table above stands for
  // the rest.
  for (const std::uint16_t n : std::array<std::uint16_t, 4>{120, 240, 480, 960}) {
    AudioHeader h;
    h.frame_length = n;
    EXPECT_EQ(kind_of(parse_plaintext(audio(0, 3, h))), "Audio") << n;
  }
}

TEST(ParsePlaintext, AudioFieldsAndFrames) {
  // The values show up lost bytes: the sequence needs all 32 bits, while the tempo and beats are
  // exact in binary, so they can be compared with EXPECT_EQ.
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
  // The parser takes whatever follows the redundant frame as the primary one. Without this trim,
  // the rest of the buffer would count as primary bytes and exceed 700.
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

  // Every bit but bit 0 is set, so a parser testing the whole byte for non-zero would wrongly read
  // this as playing.
  buffer[kAudioFlagsOffset] = 0xFE;
  EXPECT_FALSE(std::get<AudioPlaintext>(parse_plaintext(buffer)).header.playing);
}

// Uncompressed frames: the header as an audio message's, samples clipped to ±1 and rounded to 16
// bits, read back in order; a header no receiver takes builds nothing.
TEST(PcmPlaintext, RoundTripsTheSamplesAndRefusesWhatCouldNotBeParsed) {
  AudioHeader h;
  h.sequence = 77;
  h.frame_length = 120;
  h.playing = true;
  h.tempo = 101.0f;
  h.beats = 9.25;
  // 120 stereo frames, interleaved. The ramp runs from -1 to just under 1, so apart from the two
  // values set below no sample needs clipping.
  std::vector<float> samples(240);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<float>(i) / 120.0f - 1.0f;
  samples[0] = -3.0f;  // clipped
  samples[1] = 2.0f;
  std::vector<std::uint8_t> out(kMaxPlaintextSize);
  const std::size_t n = build_pcm_plaintext(h, samples.data(), out);
  ASSERT_EQ(n, kPcmHeaderSize + kPcmStereoFrameBytes);
  const auto parsed = parse_plaintext(common::Bytes(out.data(), n));
  ASSERT_TRUE(std::holds_alternative<PcmPlaintext>(parsed));
  const auto& p = std::get<PcmPlaintext>(parsed);
  EXPECT_EQ(p.header.sequence, 77u);
  EXPECT_EQ(p.header.channels, 2);
  EXPECT_EQ(p.header.frame_length, 120);
  EXPECT_TRUE(p.header.playing);
  EXPECT_EQ(p.header.tempo, 101.0f);
  EXPECT_EQ(p.header.beats, 9.25);
  // The parsed samples are still bytes, two for each of the 240 values, hence the index 2 * i
  // below.
  ASSERT_EQ(p.samples.size(), 480u);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const float expected = std::clamp(samples[i], -1.0f, 1.0f);
    const float got = static_cast<float>(common::load_le<std::int16_t>(&p.samples[2 * i])) / 32767.0f;
    // Rounding may miss by half a step of 1/32767, and the small extra covers float error. A
    // sample of -3 must therefore come back as -32767; -32768 would be a whole step off and fail.
    ASSERT_NEAR(got, expected, 0.5f / 32767.0f + 1e-7f) << i;
  }

  // `samples` holds only 120 stereo frames, so the builder has to refuse on the header alone,
  // before it reads any sample.
  h.frame_length = 240;  // 960 bytes: more than a frame slot
  EXPECT_EQ(build_pcm_plaintext(h, samples.data(), out), 0u);
  h.frame_length = 100;
  EXPECT_EQ(build_pcm_plaintext(h, samples.data(), out), 0u);
  // The frame length is valid again, which leaves the buffer, one byte short, as the only ground
  // for refusal.
  h.frame_length = 120;
  std::vector<std::uint8_t> small(kPcmHeaderSize + kPcmStereoFrameBytes - 1);
  EXPECT_EQ(build_pcm_plaintext(h, samples.data(), small), 0u);
}

TEST(ParsePlaintext, NonFiniteTempoAndBeatsReadAsZero) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  // The first pair has finite beats, which must survive next to a bad tempo: each field is
  // replaced on its own and the message is still accepted.
  for (const auto& [tempo, beats] :
       {std::pair{std::nanf(""), 1.0}, std::pair{kInf, -double(kInf)}, std::pair{-kInf, std::nan("")}}) {
    AudioHeader h;
    h.tempo = tempo;
    h.beats = beats;
    // The byte vector is a temporary that is gone after this statement, so the checks below read
    // only the decoded header.
    const auto parsed = parse_plaintext(audio(0, 1, h));
    ASSERT_TRUE(std::holds_alternative<AudioPlaintext>(parsed));
    const auto& a = std::get<AudioPlaintext>(parsed).header;
    EXPECT_EQ(a.tempo, std::isfinite(tempo) ? tempo : 0.0f);
    EXPECT_EQ(a.beats, std::isfinite(beats) ? beats : 0.0);
  }
}

TEST(BuildPlaintext, RefusesWhatCouldNotBeParsed) {
  std::vector<std::uint8_t> out(kMaxPlaintextSize);
  const std::vector<std::uint8_t> f700(700, 1), f701(701, 1);
  // The largest message is 23 + 700 + 700 bytes, which fills the buffer exactly.
  EXPECT_EQ(build_audio_plaintext({}, f700, f700, out), kMaxPlaintextSize);
  EXPECT_EQ(build_audio_plaintext({}, f701, f700, out), 0u);
  EXPECT_EQ(build_audio_plaintext({}, {}, f701, out), 0u);
  // Redundant bytes alone are not enough: a primary frame must be present.
  EXPECT_EQ(build_audio_plaintext({}, f700, {}, out), 0u);
  // 23 + 700 = 723 bytes are needed and 722 are offered.
  EXPECT_EQ(build_audio_plaintext({}, {}, f700, std::span(out).first(722)), 0u);
}

TEST(BuildPlaintext, PingAndPong) {
  const auto ping = build_ping_plaintext(0x01020304, 0x1122334455667788);
  // The kind, then the number in 4 bytes and the time in 8, both with the lowest byte first.
  const std::array<std::uint8_t, 13> expected{1, 4, 3, 2, 1, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
  EXPECT_EQ(ping, expected);

  const auto parsed = parse_plaintext(ping);
  ASSERT_TRUE(std::holds_alternative<PingPlaintext>(parsed));
  const auto pong = build_pong_plaintext(std::get<PingPlaintext>(parsed));
  EXPECT_EQ(pong[0], 2);
  // A pong differs from its ping in the kind byte alone; the other 12 bytes are echoed, so the
  // sender can match the number and time.
  EXPECT_TRUE(std::equal(ping.begin() + 1, ping.end(), pong.begin() + 1));
  const auto back = parse_plaintext(pong);
  ASSERT_TRUE(std::holds_alternative<PongPlaintext>(back));
  EXPECT_EQ(std::get<PongPlaintext>(back).number, 0x01020304u);
  EXPECT_EQ(std::get<PongPlaintext>(back).time_us, 0x1122334455667788u);
}

}  // namespace
}  // namespace varnik::akis::wire
