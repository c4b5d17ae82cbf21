#include "akis/oynatici/player.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include <opus.h>

#include "akis/gonderici/opus_encoder.hpp"
#include "support/realtime_probe.hpp"

namespace varnik::akis::oynatici {
namespace {

// A real 5 ms Opus frame (a quiet tone), so that decoding behaves as in the field.
const std::vector<std::uint8_t>& opus_frame() {
  static const std::vector<std::uint8_t> frame = [] {
    auto encoder = gonderici::create_opus_encoder(2).value();
    std::vector<float> pcm(480);
    for (std::size_t i = 0; i < 240; ++i)
      pcm[2 * i] = pcm[2 * i + 1] = 0.1f * static_cast<float>(i % 20) / 20;
    std::vector<std::uint8_t> out(700);
    const int n = opus_encode_float(encoder.get(), pcm.data(), 240, out.data(), 700);
    out.resize(static_cast<std::size_t>(n));
    return out;
  }();
  return frame;
}

class PlayerTest : public ::testing::Test {
 protected:
  PlayerTest() : player_(create_opus_decoder().value(), 48000, 256) {}

  // Frame s arriving on a perfect 5 ms schedule, optionally carrying s - 1 as redundancy.
  void packet(std::uint32_t s, bool with_redundant = false, std::int64_t late_us = 0) {
    const auto& f = opus_frame();
    player_.on_packet(s, 240, f, with_redundant ? common::Bytes(f) : common::Bytes(),
                      static_cast<std::uint64_t>(1'000'000 + 5000 * static_cast<std::int64_t>(s) + late_us));
  }

  Player player_;
};

TEST_F(PlayerTest, AFrameArrivingLateIsStoredWhileItsTurnHasNotCome) {
  for (std::uint32_t s : {10u, 11u, 13u})
    packet(s);
  packet(12);
  for (int i = 0; i < 4; ++i)
    ASSERT_TRUE(player_.pull_frame());
  EXPECT_EQ(player_.counters().concealed, 0u);
  EXPECT_EQ(player_.counters().lost, 0u);
  EXPECT_EQ(player_.base(), 14u);
  EXPECT_EQ(player_.decoded_frames(), 4u * 240);
}

TEST_F(PlayerTest, AFrameArrivingAfterItsTurnIsLate) {
  for (std::uint32_t s : {10u, 11u, 13u})
    packet(s);
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(player_.pull_frame());  // 12 concealed: 13 had arrived
  EXPECT_EQ(player_.counters().lost, 1u);
  EXPECT_EQ(player_.counters().concealed, 1u);
  packet(12);
  EXPECT_EQ(player_.counters().late, 1u);
  EXPECT_EQ(player_.counters().received, 4u);
}

TEST_F(PlayerTest, TheRedundantCopyRestoresAMissingFrameOnce) {
  packet(12);
  packet(14, /*with_redundant=*/true);  // carries 13
  EXPECT_EQ(player_.counters().restored, 1u);
  packet(13, true);  // 13 itself, carrying 12: both already held
  EXPECT_EQ(player_.counters().restored, 1u);
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(player_.pull_frame());
  EXPECT_EQ(player_.counters().concealed, 0u);
  EXPECT_EQ(player_.counters().late, 0u);
}

TEST_F(PlayerTest, SequenceWindowTable) {
  struct Case {
    std::uint32_t next;
    std::uint32_t base_after;
    std::uint64_t lost_after;
    bool late;
  } cases[] = {
      {300, 300, 0, false},   // 200 ahead: outside -256..127, a new stream from 300
      {200, 137, 37, false},  // 100 ahead: the window moves so that 200 fits the 64 slots
      {180, 117, 17, false},
      {163, 100, 0, false},   // 63 ahead: fits as it is
      {227, 164, 64, false},  // 127 ahead: the furthest still in the window
      {228, 228, 0, false},   // 128 ahead: a new stream
      {3000, 3000, 0, false},
      {100u - 256u, 100, 0, true},           // far behind but in the window: late
      {100u - 257u, 100u - 257u, 0, false},  // further behind: a new stream
  };
  for (const auto& c : cases) {
    Player player(create_opus_decoder().value(), 48000, 256);
    const auto& f = opus_frame();
    player.on_packet(100, 240, f, {}, 1'000'000);
    player.on_packet(c.next, 240, f, {}, 1'005'000);
    EXPECT_EQ(player.base(), c.base_after) << c.next;
    EXPECT_EQ(player.counters().lost, c.lost_after) << c.next;
    // Only a late frame leaves highest behind.
    EXPECT_EQ(player.highest(), c.late ? 100u : c.next) << c.next;
  }
}

TEST_F(PlayerTest, NineMissingPullsConcealEightAndRaiseTheExtraLatencyOnce) {
  packet(10);
  ASSERT_TRUE(player_.pull_frame());
  const std::size_t before = player_.decoded_frames();
  for (int i = 0; i < 8; ++i)
    ASSERT_TRUE(player_.pull_frame()) << i;
  EXPECT_FALSE(player_.pull_frame());
  EXPECT_EQ(player_.counters().underruns, 9u);
  EXPECT_EQ(player_.counters().concealed, 9u);
  EXPECT_EQ(player_.counters().lost, 0u);
  EXPECT_EQ(player_.extra_latency(), latency_params(0).underrun_step);
  EXPECT_EQ(player_.decoded_frames() - before, 8u * 240);
  // The first missing frame was waited for (concealment stood in without taking its place); the
  // ninth pull leaves base where it was.
  EXPECT_EQ(player_.base(), 18u);
}

// A frame that is due while nothing newer has come is late, not lost: concealment stands in for it
// once, and it plays when it comes, one frame later than it would have. Frames missing while newer
// ones are here are lost and not waited for.
TEST_F(PlayerTest, TheFirstFrameDueButNotHereIsWaitedForOnce) {
  packet(10);
  ASSERT_TRUE(player_.pull_frame());
  ASSERT_TRUE(player_.pull_frame());  // 11 is due: concealed, still awaited
  EXPECT_EQ(player_.base(), 11u);
  packet(11, false, 4000);
  EXPECT_EQ(player_.counters().late, 0u);
  const std::size_t before = player_.decoded_frames();
  ASSERT_TRUE(player_.pull_frame());
  EXPECT_EQ(player_.counters().concealed, 1u);  // 11 itself was decoded
  EXPECT_EQ(player_.decoded_frames() - before, 240u);
  EXPECT_EQ(player_.base(), 12u);

  packet(14);  // 12 and 13 are missing with a newer frame here: lost, base moves on
  ASSERT_TRUE(player_.pull_frame());
  ASSERT_TRUE(player_.pull_frame());
  EXPECT_EQ(player_.base(), 14u);
  EXPECT_EQ(player_.counters().lost, 2u);
}

// Uncompressed frames play back as sent (mono on both sides); a missing one repeats the last with a
// fade that reaches silence over four frames in a row.
TEST_F(PlayerTest, UncompressedFramesPlayAsSentAndAMissingOneRepeatsTheLastFading) {
  for (const std::size_t channels : {2u, 1u}) {
    SCOPED_TRACE(testing::Message() << channels << " channels");
    Player player(create_opus_decoder().value(), 48000, 256);
    std::vector<std::uint8_t> bytes(120u * channels * 2);
    const auto sample = [](std::size_t i) {
      return static_cast<std::int16_t>(100 * static_cast<int>(i) - 12000);
    };
    for (std::size_t i = 0; i < 120u * channels; ++i)
      common::store_le<std::int16_t>(&bytes[2 * i], sample(i));
    const auto value = [&](std::size_t frame, std::size_t ch) {
      return static_cast<float>(sample(frame * channels + (channels == 2 ? ch : 0))) / 32767.0f;
    };
    player.on_packet(5, 120, bytes, {}, 1'000'000, true);
    EXPECT_TRUE(player.uncompressed());
    ASSERT_TRUE(player.pull_frame());
    ASSERT_EQ(player.decoded_frames(), 120u);
    ASSERT_TRUE(player.pull_frame());  // 6 is missing: the last frame again, fading
    ASSERT_TRUE(player.pull_frame());
    ASSERT_EQ(player.decoded_frames(), 360u);
    for (std::size_t f = 0; f < 120; ++f) {
      for (std::size_t ch = 0; ch < 2; ++ch) {
        ASSERT_NEAR(player.decoded_frame(f)[ch], value(f, ch), 1e-6f) << f;
        const float first_fade = 1.0f - static_cast<float>(f) / 120.0f / 4.0f;
        ASSERT_NEAR(player.decoded_frame(120 + f)[ch], value(f, ch) * first_fade, 1e-5f) << f;
        ASSERT_NEAR(player.decoded_frame(240 + f)[ch], value(f, ch) * (first_fade - 0.25f), 1e-5f) << f;
      }
    }
    EXPECT_EQ(player.counters().concealed, 2u);
  }
}

// Arrivals held up by a stall of this host (told by the audio endpoint) are not measured as network
// jitter; the same arrivals without the note are.
TEST_F(PlayerTest, ArrivalsHeldUpByAHostStallAreNotMeasured) {
  for (const bool noted : {false, true}) {
    SCOPED_TRACE(noted ? "stall noted" : "no note");
    Player player(create_opus_decoder().value(), 48000, 256);
    const auto& f = opus_frame();
    const auto arrive = [&](std::uint32_t s, std::uint64_t late_us) {
      player.on_packet(s, 240, f, {}, 1'000'000 + 5000 * std::uint64_t{s} + late_us);
    };
    std::uint32_t s = 0;
    for (; s < 200; ++s)
      arrive(s, 0);
    const std::uint64_t stall_end = 1'000'000 + 5000 * std::uint64_t{s} + 30'000;
    if (noted) player.note_host_stall(stall_end);
    for (std::uint64_t late = 30'000; late > 0; late -= 5000, ++s)
      arrive(s, late);  // the backlog, handed over at the stall's end
    const double jitter_ms = *player.jitter(stall_end) / 1000.0;
    if (noted) {
      EXPECT_NEAR(jitter_ms, 0.0, 1e-9);
      EXPECT_EQ(player.counters().stalled, 6u);
    } else {
      EXPECT_NEAR(jitter_ms, 30.0, 1e-9);
      EXPECT_EQ(player.counters().stalled, 0u);
    }
  }
}

TEST_F(PlayerTest, LatencyModeSwitchesLimitTheExtraLatency) {
  player_.apply_latency_mode(2);
  packet(0);
  // Four separate underruns in mode 2: 4 x 192.
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(player_.pull_frame());  // decodes the frame held
    ASSERT_TRUE(player_.pull_frame());  // the next is missing: an underrun
    packet(player_.base());             // the stream goes on
  }
  EXPECT_EQ(player_.extra_latency(), 768.0);
  player_.apply_latency_mode(0);  // limit 1440: kept
  EXPECT_EQ(player_.extra_latency(), 768.0);
  EXPECT_EQ(player_.latency_mode(), 0);
  player_.apply_latency_mode(7);  // anything else is mode 0: nothing changes
  EXPECT_EQ(player_.extra_latency(), 768.0);
  player_.apply_latency_mode(1);  // limit 0
  EXPECT_EQ(player_.extra_latency(), 0.0);
  EXPECT_EQ(player_.latency_mode(), 1);
}

TEST_F(PlayerTest, ADelaySpikeDoesNotWidenTheJitter) {
  // Three seconds of arrivals within ±1 ms of the schedule.
  std::uint32_t s = 0;
  for (; s < 600; ++s)
    packet(s, false, (s % 3 == 0) ? 1000 : (s % 3 == 1 ? -1000 : 0));
  const std::uint64_t t = 1'000'000 + 5000 * 599;
  ASSERT_TRUE(player_.jitter(t));
  EXPECT_NEAR(*player_.jitter(t), 2000.0, 1e-6);

  // 70 ms late, then two more within 2 ms of each other: all three are spikes.
  packet(s++, false, 70'000);
  packet(s++, false, 70'000 - 5000 + 1500);
  packet(s++, false, 70'000 - 10000 + 3000);
  EXPECT_EQ(player_.counters().spikes, 3u);
  EXPECT_NEAR(*player_.jitter(t + 15'000), 2000.0, 1e-6);
  // Back on schedule a little later: recorded again.
  packet(s + 30, false, 0);
  EXPECT_EQ(player_.counters().spikes, 3u);
}

// Packets every 5 ms with some lost and some reordered, blocks of 256 frames at 44.1 kHz: whatever
// the player goes through (buffering, playing, underruns, restarts), it never allocates or locks.
// A resync whose first frames never arrived: it goes on from the first frame that did, so the
// fade-in shapes the first real audio instead of passing in the silence concealed after the decoder
// reset. The host stalls for 200 ms while frames keep arriving; once the excess this leaves has
// filled the error's windows the player resynchronises, keeping the newest two frames' worth, and
// two of every four frames are missing.
TEST_F(PlayerTest, AfterAResyncTheFadeInShapesTheFirstRealAudio) {
  constexpr std::size_t kBlock = 256;
  const auto block_time = [](std::uint64_t b) { return 1'000'000 + b * kBlock * 1'000'000 / 48000; };
  const auto held = [](std::uint32_t s) { return s % 4 < 2; };
  std::uint32_t next = 0;
  std::vector<float> block(2 * kBlock), after;
  float peak = 0;
  std::optional<std::uint64_t> resync_block;
  for (std::uint64_t b = 0; b < 1200 && after.size() < 4 * 2400; ++b) {
    const std::uint64_t now = block_time(b);
    for (; 1'000'000 + 5000 * static_cast<std::uint64_t>(next) <= now; ++next) {
      if (held(next)) packet(next);
    }
    if (b >= 400 && b < 438) continue;  // the host does not call for 200 ms
    const auto skipped = player_.counters().skipped;
    std::fill(block.begin(), block.end(), 0.0f);
    player_.render(block.data(), block.size(), 2, 1.0f, now);
    if (!resync_block && player_.counters().skipped > skipped + 4) resync_block = b;
    if (resync_block) {
      after.insert(after.end(), block.begin(), block.end());
    } else if (b > 200 && b < 400) {
      for (const float v : block)
        peak = std::max(peak, std::abs(v));
    }
  }
  ASSERT_TRUE(resync_block.has_value());
  ASSERT_GT(peak, 0.05f);
  std::size_t first = 0;
  while (first < after.size() / 2 && std::abs(after[2 * first]) < 1e-6f)
    ++first;
  ASSERT_LT(first + 240, after.size() / 2) << "no audio after the resync";
  for (std::size_t j = 0; j < 240; ++j) {
    const float envelope = static_cast<float>(j + 1) / 240.0f;
    // Concealment may come out a little above the loudest decoded audio: 2 % on top of the peak.
    ASSERT_LE(std::abs(after[2 * (first + j)]), 1.02f * peak * envelope + 1e-4f)
        << "frame " << j << " of the first audio";
  }
}

// A sender whose clock runs 2 % fast keeps the player dropping frames, each drop decoding ahead past
// the chunk's span: with the longest frames, the largest blocks and the lowest host rates too, the
// decoded ring has room for all of it and never pushes a frame out unread.
TEST(Player, TheDecodedRingHoldsEverythingDecodedAhead) {
  struct Case {
    std::uint32_t host_rate;
    std::size_t block;
    int frame_length;
  } cases[] = {
      {8000, 1024, 960}, {44100, 1024, 960}, {48000, 64, 960}, {96000, 512, 960}, {48000, 1024, 120}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.host_rate << " Hz, " << c.block << "-frame blocks, "
                                    << c.frame_length << "-frame packets");
    auto encoder = gonderici::create_opus_encoder(2).value();
    std::vector<float> pcm(2 * static_cast<std::size_t>(c.frame_length));
    for (std::size_t i = 0; i < pcm.size(); ++i)
      pcm[i] = 0.2f * static_cast<float>(std::sin(0.05 * static_cast<double>(i / 2)));
    std::vector<std::uint8_t> frame(700);
    frame.resize(static_cast<std::size_t>(
        opus_encode_float(encoder.get(), pcm.data(), c.frame_length, frame.data(), 700)));

    Player player(create_opus_decoder().value(), c.host_rate, c.block);
    const double frame_us = c.frame_length * 1e6 / 48000 / 1.02;
    std::vector<float> out(2 * c.block);
    std::uint32_t next = 0;
    for (std::uint64_t b = 0; b * c.block < 30 * std::uint64_t{c.host_rate}; ++b) {
      const std::uint64_t now = b * c.block * 1'000'000 / c.host_rate;
      for (; static_cast<double>(next) * frame_us <= static_cast<double>(now); ++next)
        player.on_packet(next, static_cast<std::uint16_t>(c.frame_length), frame, {}, now);
      std::fill(out.begin(), out.end(), 0.0f);
      player.render(out.data(), out.size(), 2, 1.0f, now);
    }
    EXPECT_GT(player.counters().skipped, 10u);
    EXPECT_EQ(player.decoded_overflow_frames(), 0u);
  }
}

TEST(Player, OnPacketAndRenderNeverAllocateOrLock) {
  Player player(create_opus_decoder().value(), 44100, 256);
  const auto& f = opus_frame();
  std::vector<float> out(2 * 256);
  std::uint64_t packet_time = 0;
  std::uint32_t sequence = 0;
  const auto counts = test::count_realtime_violations([&] {
    for (std::uint64_t block = 0; block < 2000; ++block) {
      const std::uint64_t now = block * 256 * 1'000'000 / 44100;
      for (; packet_time <= now; packet_time += 5000, ++sequence) {
        if (sequence % 17 == 3 || (sequence / 400) % 5 == 4) continue;  // losses, and silent stretches
        const std::uint32_t s = sequence % 29 == 5   ? sequence + 1
                                : sequence % 29 == 6 ? sequence - 1
                                                     : sequence;
        player.on_packet(s, 240, f, f, now);
      }
      if (block == 1500) player.on_packet(sequence + 100000, 240, f, {}, now);  // a sender restart
      player.apply_latency_mode(static_cast<std::uint8_t>((block / 300) % 3));
      std::fill(out.begin(), out.end(), 0.0f);
      player.render(out.data(), out.size(), 2, 1.0f, now);
    }
  });
  EXPECT_EQ(counts.allocations, 0u);
  EXPECT_EQ(counts.frees, 0u);
  EXPECT_EQ(counts.unmaps, 0u);
  EXPECT_EQ(counts.locks, 0u);
  EXPECT_GT(player.counters().concealed, 0u);
  EXPECT_GT(player.counters().underruns, 0u);
}

}  // namespace
}  // namespace varnik::akis::oynatici
