// The player against whole streams: real Opus packets from a simulated sender, through a simulated
// network, rendered block by block on the receiver's clock.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>

#include "support/network_sim.hpp"
#include "support/playout_delay.hpp"
#include "support/playout_events.hpp"

namespace varnik::test {
namespace {

constexpr double kNeed256At48k = 273;  // ceil(256 × 1.003) + 16
constexpr float kSineAmplitude = 0.5f;
// The decoded sine may overshoot its input a little.
constexpr float kCodecHeadroom = 1.2f;

using Observations = std::span<const BlockObservation>;

// Index of the first block at or after `from` that satisfies `pred`.
std::optional<std::size_t> first_block(Observations obs, std::size_t from,
                                       const std::function<bool(const BlockObservation&)>& pred) {
  for (std::size_t k = from; k < obs.size(); ++k)
    if (pred(obs[k])) return k;
  return std::nullopt;
}

std::size_t block_at(Observations obs, double seconds) {
  const auto t = static_cast<std::uint64_t>(seconds * 1e6);
  return static_cast<std::size_t>(
      std::lower_bound(obs.begin(), obs.end(), t,
                       [](const BlockObservation& o, std::uint64_t v) { return o.time_us < v; }) -
      obs.begin());
}

// The samples of block k of the receiver's kept output.
std::span<const float> block_output(const SimReceiver& rx, std::size_t k) {
  const std::size_t n = rx.config().block_frames * rx.config().channels;
  return std::span<const float>(rx.output()).subspan(k * n, n);
}

// ---------------------------------------------------------------------------------------------

struct StartCase {
  std::uint8_t mode;
  double target;  // T during the first second
};

void PrintTo(const StartCase& c, std::ostream* os) {
  *os << "mode " << int{c.mode} << ", T " << c.target;
}

class StartThreshold : public ::testing::TestWithParam<StartCase> {};

TEST_P(StartThreshold, PlayingStartsWhenTheBufferedAmountFirstReachesNeedPlusTarget) {
  const StartCase c = GetParam();
  NetworkSim sim({.receiver = {.latency_mode = c.mode}});
  sim.run_for(1.0);
  const Observations obs = sim.receiver().observations();

  const auto start = first_block(obs, 0, [](const BlockObservation& o) { return o.playing; });
  ASSERT_TRUE(start.has_value());
  ASSERT_GT(*start, 0u);
  // Nothing was decoded before the start, so the buffered amount is what waits in the jitter buffer.
  EXPECT_EQ(obs[*start].decoded_before, 0u);
  // It also waits for the frame the schedule brings next to count: the newest frame has to last
  // until then. So the start comes once N + T is held beyond that, at most a frame later.
  EXPECT_GE(obs[*start].pending_before, kNeed256At48k + c.target);
  EXPECT_LT(obs[*start - 1].pending_before, kNeed256At48k + c.target + 2 * kSimFrameLength);
  EXPECT_EQ(obs.back().counters.underruns, 0u);
  for (std::size_t k = 0; k < *start; ++k)
    EXPECT_TRUE(std::all_of(block_output(sim.receiver(), k).begin(), block_output(sim.receiver(), k).end(),
                            [](float v) { return v == 0.0f; }))
        << "sound while buffering, block " << k;
}

INSTANTIATE_TEST_SUITE_P(Modes, StartThreshold,
                         // Every mode starts at its smallest target: max(minimum margin, 24).
                         ::testing::Values(StartCase{0, 48}, StartCase{1, 24}, StartCase{2, 480}),
                         [](const auto& p) { return "Mode" + std::to_string(p.param.mode); });

// A stream starts at its smallest target and within a frame or so of its margin (the jitter buffer
// fills a frame at a time), not hundreds of frames above it, so no start drops a frame (above 480)
// and none winds up the rate rule. Starts at many phases of the sender against the receiver's
// blocks, with some jitter: an arrival later than the start allowed for may underrun once, and the
// buffer grows by it; never twice.
TEST(PlayerScenario, AStartIsAtItsMarginWhateverThePhase) {
  for (std::uint64_t i = 0; i < 16; ++i) {
    SCOPED_TRACE("start " + std::to_string(i));
    NetworkSim sim({.sender = {.start_us = i * 331},
                    .channel = {.seed = i + 1, .base_delay_us = 2000, .jitter = JitterModel::uniform(1000)}});
    sim.run_for(4.0);
    const Observations obs = sim.receiver().observations();
    const auto start = first_block(obs, 0, [](const BlockObservation& o) { return o.playing; });
    ASSERT_TRUE(start.has_value());
    EXPECT_EQ(obs.back().counters.skipped, 0u);
    EXPECT_LE(obs.back().counters.underruns, 1u);
    for (std::size_t k = *start; k < obs.size(); ++k)
      ASSERT_TRUE(obs[k].last_error > -96.0 - obs[k].extra_latency && obs[k].last_error < 300.0)
          << obs[k].last_error << ", block " << k;
    EXPECT_LT(std::abs(obs.back().rate - 1.0), 0.001);
  }
}

TEST(PlayerScenario, ASteadyStreamSettlesWithTheExcessNearTheMargin) {
  NetworkSim sim({});
  sim.run_for(40.0);
  const Observations obs = sim.receiver().observations();
  const auto start = first_block(obs, 0, [](const BlockObservation& o) { return o.playing; });
  ASSERT_TRUE(start.has_value());

  for (std::size_t k = *start; k < obs.size(); ++k)
    ASSERT_TRUE(obs[k].playing) << "stopped at block " << k;
  // From 20 s on the smallest recent excess stays within one margin of the margin.
  for (std::size_t k = block_at(obs, 20.0); k < obs.size(); ++k)
    ASSERT_LT(std::abs(obs[k].last_error), 48.0) << "excess " << obs[k].last_error + 48 << " at block " << k;
  EXPECT_EQ(obs.back().counters.underruns, 0u);
  EXPECT_EQ(obs.back().counters.concealed, 0u);
}

TEST(PlayerScenario, LowestLatencyModeWorksWithATargetOf24OnceTheInitialAllowanceHasLapsed) {
  // An outage after 50 seconds: the first packet after it shows a long run of missing frames, so
  // the player resynchronises, keeping ceil((N + T) / 240) frames behind the newest. With no jitter
  // measured T is 24 and that is 2 frames; a target of 264 would keep 3.
  NetworkSim sim({.receiver = {.latency_mode = 1}});
  sim.run_for(50.0);
  sim.channel().config().down = true;
  sim.run_for(0.2);
  sim.channel().config().down = false;
  const std::size_t resumed = sim.receiver().observations().size();
  sim.run_for(10.0);
  const Observations obs = sim.receiver().observations();

  std::size_t resync = resumed;
  while (resync < obs.size() && !is_resync_block(obs, resync))
    ++resync;
  ASSERT_LT(resync, obs.size());
  const BlockObservation& o = obs[resync];
  const std::uint32_t new_base =
      o.base_before + static_cast<std::uint32_t>(o.counters.skipped - obs[resync - 1].counters.skipped);
  EXPECT_EQ(o.highest_before - new_base, 2u);
  EXPECT_TRUE(o.playing);
  const PlayoutEvents after = count_events(obs, resync + 1);
  EXPECT_EQ(after.resyncs + after.underruns + after.starts, 0u);
  // With a margin of 0 it then settles with next to no excess.
  for (std::size_t k = block_at(obs, 56.0); k < obs.size(); ++k)
    ASSERT_LT(std::abs(obs[k].last_error), 48.0) << "block " << k;
}

struct DriftCase {
  double ppm;
  double rate;
  std::size_t frame_length = kSimFrameLength;
  bool uncompressed = false;
};

void PrintTo(const DriftCase& c, std::ostream* os) {
  *os << c.ppm << " ppm, frames of " << c.frame_length << (c.uncompressed ? ", uncompressed" : "");
}

class ClockDrift : public ::testing::TestWithParam<DriftCase> {};

// The rate settles at the sender's clock with the stream uninterrupted. A slow sender is the hard
// case: the stream starts at its smallest target, and the margin alone (48 frames in mode 0) cannot
// hold the rate 0.1 % low until the rule's integral has learnt the drift: the underruns on the way
// are the evidence that grows the buffer, two at most and none once the drift is learnt.
TEST_P(ClockDrift, TheRateSettlesAtTheSendersClockWithoutDroppingFrames) {
  const DriftCase c = GetParam();
  NetworkSim sim({.sender = {.block_frames = c.frame_length,
                             .clock_factor = clock_factor_from_ppm(c.ppm),
                             .frame_length = c.frame_length,
                             .uncompressed = c.uncompressed}});
  sim.run_for(90.0);
  const Observations obs = sim.receiver().observations();
  for (std::size_t k = block_at(obs, 60.0); k < obs.size(); ++k)
    ASSERT_NEAR(obs[k].rate, c.rate, 0.0001) << "block " << k;
  EXPECT_EQ(obs.back().counters.skipped, 0u);
  EXPECT_LE(obs.back().counters.underruns, 2u);
  EXPECT_EQ(obs.back().counters.underruns, obs[block_at(obs, 15.0)].counters.underruns);
  EXPECT_EQ(count_events(obs).starts, 1u);
}

INSTANTIATE_TEST_SUITE_P(Clocks, ClockDrift,
                         ::testing::Values(DriftCase{1000, 1.001}, DriftCase{-1000, 0.999},
                                           DriftCase{1000, 1.001, 120}, DriftCase{-1000, 0.999, 120},
                                           DriftCase{1000, 1.001, 120, true},
                                           DriftCase{-1000, 0.999, 120, true}),
                         [](const auto& p) {
                           return std::string(p.param.ppm > 0 ? "Fast" : "Slow") +
                                  (p.param.uncompressed ? "Uncompressed"
                                                        : "Frames" + std::to_string(p.param.frame_length));
                         });

struct PathCase {
  const char* name;
  std::size_t frame_length;
  std::uint8_t mode;
  ChannelConfig channel;
  double max_concealed_share;  // of the frames the sender sent
  bool uncompressed = false;   // 16-bit frames of 2.5 ms, without redundancy
};

void PrintTo(const PathCase& c, std::ostream* os) {
  *os << c.name;
}

class ImpairedPath : public ::testing::TestWithParam<PathCase> {};

// Loss, reordering and jitter at both frame lengths: the stream plays on from its one start, the
// redundant copies bring back most single losses, and what the player conceals stays within what the
// path took. The frame count is the sender's whatever the frame length.
TEST_P(ImpairedPath, PlaysOnFromOneStartAndConcealsNoMoreThanThePathTook) {
  const PathCase c = GetParam();
  NetworkSim sim({.sender = {.frame_length = c.frame_length, .uncompressed = c.uncompressed},
                  .channel = c.channel,
                  .receiver = {.latency_mode = c.mode}});
  sim.run_for(20.0);
  const Observations obs = sim.receiver().observations();
  const auto& counters = obs.back().counters;
  const auto sent = static_cast<double>(sim.sender().frames().size());
  const double expected_frames = 20.0 * 48000 / static_cast<double>(sim.sender().sent_frame_length());
  EXPECT_NEAR(sent, expected_frames, expected_frames * 0.01);
  const auto start = first_block(obs, 0, [](const BlockObservation& o) { return o.playing; });
  ASSERT_TRUE(start.has_value());
  const auto settled = block_at(obs, 4.0);
  for (std::size_t k = settled; k < obs.size(); ++k)
    ASSERT_TRUE(obs[k].playing) << "stopped at block " << k << " (" << obs[k].time_us << " us)";
  // Without loss nothing runs short once settled (a lost newest frame counts as an underrun).
  if (c.channel.loss.kind == LossModel::Kind::None) {
    EXPECT_EQ(obs.back().counters.underruns, obs[settled].counters.underruns);
  }
  EXPECT_LE(static_cast<double>(counters.concealed), sent * c.max_concealed_share)
      << counters.concealed << " concealed of " << sent;
  EXPECT_LE(static_cast<double>(counters.received), sent * 1.01);
  if (c.uncompressed) {
    EXPECT_EQ(counters.restored, 0u);  // nothing to restore from: each loss is concealed
  } else if (c.channel.loss.kind != LossModel::Kind::None) {
    EXPECT_GT(counters.restored, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ImpairedPath,
    ::testing::Values(
        PathCase{"Clean240", 240, 0, {}, 0.0}, PathCase{"Clean120LowLatency", 120, 1, {}, 0.0},
        PathCase{"Loss2Percent240", 240, 0, {.loss = LossModel::uniform(0.02)}, 0.002},
        PathCase{"Loss2Percent120", 120, 0, {.loss = LossModel::uniform(0.02)}, 0.002},
        PathCase{"Reorder240", 240, 0, {.reorder_probability = 0.05, .reorder_delay_us = 4000}, 0.002},
        PathCase{"Reorder120", 120, 0, {.reorder_probability = 0.05, .reorder_delay_us = 4000}, 0.002},
        PathCase{"Jitter120LowLatency", 120, 1, {.jitter = JitterModel::uniform(2000)}, 0.002},
        PathCase{"CleanUncompressedLowLatency", 120, 1, {}, 0.0, true},
        PathCase{"Loss2PercentUncompressed", 240, 0, {.loss = LossModel::uniform(0.02)}, 0.03, true},
        PathCase{"ReorderUncompressed",
                 240,
                 0,
                 {.reorder_probability = 0.05, .reorder_delay_us = 4000},
                 0.002,
                 true},
        PathCase{
            "JitterUncompressedLowLatency", 120, 1, {.jitter = JitterModel::uniform(2000)}, 0.002, true}),
    [](const auto& p) { return std::string(p.param.name); });

struct BurstCase {
  const char* name;
  double shortcut_us;  // the path's delay drops by this much: the packets in flight arrive in a burst
  bool resync;
};

void PrintTo(const BurstCase& c, std::ostream* os) {
  *os << c.name;
}

class Burst : public ::testing::TestWithParam<BurstCase> {};

TEST_P(Burst, ExcessIsDroppedFrameByFrameOrResynchronised) {
  const BurstCase c = GetParam();
  NetworkSim sim({.channel = {.base_delay_us = 80'000}});
  sim.run_for(30.0);
  const std::size_t before = sim.receiver().observations().size();
  const auto skipped_before = sim.receiver().observations().back().counters.skipped;
  sim.channel().config().base_delay_us -= c.shortcut_us;
  // The excess shows once the old arrivals have left the 3 s jitter windows.
  sim.run_for(8.0);
  const Observations obs = sim.receiver().observations();
  const PlayoutEvents events = count_events(obs, before);
  EXPECT_EQ(events.underruns, 0u);

  if (!c.resync) {
    EXPECT_EQ(events.resyncs, 0u);
    std::vector<std::size_t> drops;
    for (std::size_t k = before; k < obs.size(); ++k)
      if (obs[k].counters.skipped > obs[k - 1].counters.skipped) drops.push_back(k);
    ASSERT_GE(drops.size(), 2u);
    for (const std::size_t k : drops)
      EXPECT_GT(obs[k].last_error, 480.0) << "drop at block " << k;
    for (std::size_t i = 1; i < drops.size(); ++i) {
      const std::uint64_t gap = obs[drops[i]].time_us - obs[drops[i - 1]].time_us;
      EXPECT_GE(gap, 100'001u);
      EXPECT_LT(gap, 100'001u + 5334u) << "drops should follow each other every 100 ms";
    }
    // Once the error is down to 480 the rate does the rest.
    for (std::size_t k = drops.back() + 1; k < obs.size(); ++k)
      ASSERT_LE(obs[k].last_error, 480.0) << "block " << k;
    EXPECT_EQ(obs.back().counters.skipped - skipped_before, drops.size());
  } else {
    ASSERT_EQ(events.resyncs, 1u);
    std::size_t k = before;
    while (!is_resync_block(obs, k))
      ++k;
    // It faded out while still playing, after an error above 2880, without dropping single frames.
    const auto pending =
        first_block(obs, before, [](const BlockObservation& o) { return o.last_error > 2880; });
    ASSERT_TRUE(pending.has_value());
    EXPECT_LE(obs[k - 1].time_us - obs[*pending].time_us, 5334u * 2);
    EXPECT_EQ(obs[k - 1].counters.skipped, skipped_before);
    EXPECT_GT(obs[k].counters.skipped, skipped_before + 10);
    for (std::size_t j = k + 1; j < obs.size(); ++j)
      ASSERT_LT(obs[j].last_error, 480.0) << "block " << j;
    EXPECT_EQ(obs.back().fade_gain, 1.0f);
  }
}

INSTANTIATE_TEST_SUITE_P(Excess, Burst,
                         ::testing::Values(BurstCase{"About1000Frames", 21'000, false},
                                           BurstCase{"Above2880Frames", 70'000, true}),
                         [](const auto& p) { return std::string(p.param.name); });

struct StopCase {
  const char* name;
  bool sender_pauses;  // else the network drops everything for a while
};

void PrintTo(const StopCase& c, std::ostream* os) {
  *os << c.name;
}

class StopAndResume : public ::testing::TestWithParam<StopCase> {};

TEST_P(StopAndResume, FadesOutBuffersSilentlyAndFadesInOver240Frames) {
  const StopCase c = GetParam();
  NetworkSim sim({.sender = {.signal = sine_signal(440, 440, kSineAmplitude)}});
  sim.run_for(3.0);
  const std::size_t stop_block = sim.receiver().observations().size();
  if (c.sender_pauses) {
    sim.sender().stop();
  } else {
    sim.channel().config().down = true;
  }
  sim.run_for(0.3);
  sim.sender().resume();
  sim.channel().config().down = false;
  const std::size_t resume_block = sim.receiver().observations().size();
  sim.run_for(3.0);
  const SimReceiver& rx = sim.receiver();
  const Observations obs = rx.observations();
  const float bound = kSineAmplitude * kCodecHeadroom;

  // Fade-out: the block that ran short ramps down from its first frame and ends in silence.
  const auto out = first_block(obs, stop_block, [](const BlockObservation& o) { return !o.playing; });
  ASSERT_TRUE(out.has_value());
  ASSERT_LT(*out, resume_block);
  const auto fading = block_output(rx, *out);
  for (std::size_t j = 0; j < fading.size() / 2; ++j) {
    const float envelope = std::max(0.0f, 1.0f - static_cast<float>(j) / 240.0f);
    ASSERT_LE(std::abs(fading[2 * j]), bound * envelope + 1e-6f) << "frame " << j;
  }
  EXPECT_EQ(obs[*out].fade_gain, 0.0f);

  // Buffering: silence until the first audible block, which comes as soon as the first packets
  // after the resumption make up N + T, and ramps up over 240 frames.
  const std::size_t delivered = obs[resume_block].delivered;
  const auto arrival =
      first_block(obs, resume_block, [&](const BlockObservation& o) { return o.delivered > delivered; });
  const auto in = first_block(obs, *out + 1, [](const BlockObservation& o) { return o.fade_gain > 0.0f; });
  ASSERT_TRUE(arrival.has_value());
  ASSERT_TRUE(in.has_value());
  EXPECT_LE(obs[*in].time_us - obs[*arrival].time_us, 30'000u) << "from the first arrival to the first sound";
  for (std::size_t k = *out + 1; k < *in; ++k) {
    const auto b = block_output(rx, k);
    ASSERT_TRUE(std::all_of(b.begin(), b.end(), [](float v) { return v == 0.0f; })) << "block " << k;
  }
  const auto rising = block_output(rx, *in);
  for (std::size_t j = 0; j < rising.size() / 2; ++j) {
    const float envelope = std::min(1.0f, static_cast<float>(j + 1) / 240.0f);
    ASSERT_LE(std::abs(rising[2 * j]), bound * envelope + 1e-6f) << "frame " << j;
  }
  EXPECT_EQ(obs[*in].fade_gain, 1.0f);
  // It keeps playing at full level from there.
  for (std::size_t k = *in; k < obs.size(); ++k) {
    ASSERT_TRUE(obs[k].playing) << "block " << k;
    ASSERT_EQ(obs[k].fade_gain, 1.0f) << "block " << k;
  }
  float peak = 0;
  for (const float v : block_output(rx, *in + 10))
    peak = std::max(peak, std::abs(v));
  EXPECT_GT(peak, 0.8f * kSineAmplitude);
}

INSTANTIATE_TEST_SUITE_P(Stops, StopAndResume,
                         ::testing::Values(StopCase{"NetworkOutage", false}, StopCase{"SenderPause", true}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(PlayerScenario, OneChannelOutputIsTheMeanOfBothChannels) {
  SimSender sender({.signal = sine_signal(440, 1330, kSineAmplitude)});
  SimChannel channel({.jitter = JitterModel::uniform(3000), .loss = LossModel::uniform(0.02)});
  SimReceiver stereo({.channels = 2});
  SimReceiver mono({.channels = 1});
  std::vector<SimPacket> sent;
  while (stereo.next_block_time_us() < 3'000'000) {
    const std::uint64_t now = stereo.next_block_time_us();
    sent.clear();
    sender.advance_to(now, sent);
    for (const auto& p : sent)
      channel.send(p);
    const auto arrived = channel.take_arrivals(now);
    stereo.deliver(arrived);
    mono.deliver(arrived);
    stereo.render_block();
    mono.render_block();
  }
  const auto& s = stereo.output();
  const auto& m = mono.output();
  ASSERT_EQ(s.size(), 2 * m.size());
  double differs = 0;
  for (std::size_t j = 0; j < m.size(); ++j) {
    ASSERT_NEAR(m[j], 0.5f * (s[2 * j] + s[2 * j + 1]), 1e-6f) << "frame " << j;
    differs = std::max(differs, static_cast<double>(std::abs(s[2 * j] - s[2 * j + 1])));
  }
  EXPECT_GT(differs, 0.5) << "the two channels should carry different tones";
}

TEST(PlayerScenario, At44100ItPlaysACleanStreamWithoutInterruption) {
  NetworkSim sim({.receiver = {.host_rate = 44100, .block_frames = 512}});
  sim.run_for(30.0);
  const Observations obs = sim.receiver().observations();
  const auto start = first_block(obs, 0, [](const BlockObservation& o) { return o.playing; });
  ASSERT_TRUE(start.has_value());
  EXPECT_LT(obs[*start].time_us, 200'000u);
  for (std::size_t k = *start; k < obs.size(); ++k)
    ASSERT_TRUE(obs[k].playing) << "block " << k;
  EXPECT_EQ(obs.back().counters.underruns, 0u);
  EXPECT_EQ(obs.back().counters.concealed, 0u);
  EXPECT_EQ(count_events(obs).resyncs, 0u);
  float peak = 0;
  for (const float v : block_output(sim.receiver(), obs.size() - 1))
    peak = std::max(peak, std::abs(v));
  EXPECT_GT(peak, 0.8f * kSineAmplitude);
  EXPECT_LT(peak, kCodecHeadroom * kSineAmplitude);
}

// ---------------------------------------------------------------------------------------------
// Interruptions: the stream stops for a while and comes back. After a stall of the path or of the
// receiver the backlog arrives at once and the schedule holds: the audio that was concealed is not
// played again, the target does not grow by the stall, and no second interruption follows. After a
// sender pause or a lasting rise of the path delay the packets resume at their pace and the schedule
// starts afresh from them.

struct InterruptionCase {
  const char* name;
  enum class Kind { PathStall, ReceiverStall, SenderPause, PathDelayRise } kind;
};

void PrintTo(const InterruptionCase& c, std::ostream* os) {
  *os << c.name;
}

class Interruption : public ::testing::TestWithParam<InterruptionCase> {};

TEST_P(Interruption, PlaysOnWithoutAGrownTargetOrASecondInterruption) {
  using Kind = InterruptionCase::Kind;
  const InterruptionCase c = GetParam();
  // The event comes once the stream has long settled, at kEvent seconds.
  constexpr double kEvent = 20.0;
  NetworkSim sim({.sender = {.signal = smooth_noise_signal(5, 0.25f)}, .channel = {.base_delay_us = 20'000}});
  sim.run_for(kEvent);
  const std::size_t event = sim.receiver().observations().size();
  const auto before = sim.receiver().observations().back().counters;
  switch (c.kind) {
    case Kind::PathStall:
      sim.channel().config().stalled_until_us = sim.now_us() + 100'000;
      break;
    case Kind::ReceiverStall:
      sim.channel().config().stalled_until_us = sim.now_us() + 150'000;
      break;
    case Kind::SenderPause:
      sim.sender().stop();
      sim.run_for(0.3);
      sim.sender().resume();
      break;
    case Kind::PathDelayRise:
      sim.channel().config().base_delay_us += 80'000;
      break;
  }
  sim.run_for(kEvent + 7.0 - static_cast<double>(sim.now_us()) / 1e6);
  const Observations obs = sim.receiver().observations();
  const auto after = obs.back().counters;
  const PlayoutEvents events = count_events(obs, event);

  const auto delays = measure_playout_delay(
      sim, {.codec_delay_frames = measure_codec_delay_frames(), .hop = 8192, .max_delay_us = 400'000});
  // Median playout delay in ms over output times [from, to) seconds.
  const auto median_delay = [&](double from, double to) {
    std::vector<double> v;
    for (const auto& d : delays) {
      if (d.output_time_us >= from * 1e6 && d.output_time_us < to * 1e6) v.push_back(d.playout_us);
    }
    return v.empty() ? -1.0 : quantile(v, 0.5) / 1000.0;
  };
  const double delay_before = median_delay(kEvent - 3.0, kEvent);
  const double delay_during = median_delay(kEvent + 0.6, kEvent + 3.0);  // old arrivals in the windows
  const double delay_after = median_delay(kEvent + 4.0, kEvent + 7.0);
  std::printf(
      "%s: playout delay %.1f ms before, %.1f ms in the 3 s after, %.1f ms later; %llu concealed, "
      "%llu late, %llu lost; %zu underruns, %zu resyncs, %zu drops, %zu starts\n",
      c.name, delay_before, delay_during, delay_after,
      static_cast<unsigned long long>(after.concealed - before.concealed),
      static_cast<unsigned long long>(after.late - before.late),
      static_cast<unsigned long long>(after.lost - before.lost), events.underruns, events.resyncs,
      events.drops, events.starts);

  // One interruption, and the buffer back where it was: it did not grow by the stall or the pause.
  EXPECT_EQ(events.underruns, 1u);
  EXPECT_EQ(events.starts, 1u);
  ASSERT_GE(delay_during, 0.0);
  EXPECT_LT(delay_during, delay_before + 10.0);
  EXPECT_NEAR(delay_after, delay_before, 3.0);
  if (c.kind == Kind::PathStall || c.kind == Kind::ReceiverStall) {
    // The frames concealed during the stall arrived in the backlog: too late, not played again.
    EXPECT_GT(after.late, before.late);
  } else {
    EXPECT_EQ(after.lost, before.lost) << "the stream goes on from where it stopped";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Stalls, Interruption,
    ::testing::Values(InterruptionCase{"PathStall", InterruptionCase::Kind::PathStall},
                      InterruptionCase{"ReceiverStall", InterruptionCase::Kind::ReceiverStall},
                      InterruptionCase{"SenderPause", InterruptionCase::Kind::SenderPause},
                      InterruptionCase{"PathDelayRise", InterruptionCase::Kind::PathDelayRise}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace varnik::test
