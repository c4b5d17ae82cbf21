// The network simulator itself: the scenario tests and the benchmarks judge the player by it.

#include "support/network_sim.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <set>

#include "support/playout_delay.hpp"

namespace varnik::test {
namespace {

// Sends `count` packets 5 ms apart through `channel` and collects what arrives, in arrival order.
std::vector<SimPacket> transmit(SimChannel& channel, std::uint32_t count) {
  for (std::uint32_t s = 0; s < count; ++s) {
    SimPacket p;
    p.sequence = s;
    // Packet 3, for example, is sent at 15,000 µs.
    p.send_us = 5000ULL * s;
    channel.send(p);
  }
  // The largest possible time makes everything still in flight count as arrived, however long its
  // delay.
  return channel.take_arrivals(~std::uint64_t{0});
}

TEST(SimChannel, TheSameSeedGivesTheSameArrivals) {
  // Jitter, loss, reordering and duplication are all switched on, so each of them has to be
  // repeatable from the seed.
  const ChannelConfig config{.seed = 7,
                             .base_delay_us = 1000,
                             .jitter = JitterModel::pareto(2000, 1.5),
                             .loss = LossModel::bursty(0.05, 3),
                             .reorder_probability = 0.05,
                             .duplicate_probability = 0.05};
  SimChannel a(config), b(config);
  ChannelConfig other = config;
  other.seed = 8;
  SimChannel c(other);
  const auto ra = transmit(a, 2000), rb = transmit(b, 2000), rc = transmit(c, 2000);
  ASSERT_EQ(ra.size(), rb.size());
  for (std::size_t i = 0; i < ra.size(); ++i) {
    ASSERT_EQ(ra[i].sequence, rb[i].sequence);
    ASSERT_EQ(ra[i].arrival_us, rb[i].arrival_us);
  }
  // A different number of arrivals already proves the difference. The loop runs only when the
  // sizes match, so indexing rc with ra's range stays in bounds.
  bool differs = ra.size() != rc.size();
  for (std::size_t i = 0; !differs && i < ra.size(); ++i)
    differs = ra[i].arrival_us != rc[i].arrival_us;
  EXPECT_TRUE(differs);
}

// A loss model with the share of packets it should lose and the mean length of its runs of
// consecutive losses.
struct LossCase {
  const char* name;
  LossModel model;
  double rate;
  double mean_burst;
};

void PrintTo(const LossCase& c, std::ostream* os) {
  *os << c.name;
}

class SimChannelLoss : public ::testing::TestWithParam<LossCase> {};

TEST_P(SimChannelLoss, LosesTheConfiguredShareInBurstsOfTheConfiguredLength) {
  const LossCase c = GetParam();
  SimChannel channel({.seed = 3, .loss = c.model});
  constexpr std::uint32_t kCount = 100'000;
  const auto arrived = transmit(channel, kCount);
  // A set makes the sequence lookup independent of arrival order.
  std::set<std::uint32_t> got;
  for (const auto& p : arrived)
    got.insert(p.sequence);
  std::size_t lost = 0, bursts = 0;
  for (std::uint32_t s = 0; s < kCount; ++s) {
    if (got.count(s)) continue;
    ++lost;
    // A burst begins at a lost packet whose predecessor arrived, or at packet 0. Losing 4, 5, 6
    // and 9 gives four losses in two bursts, a mean length of 2.
    if (s == 0 || got.count(s - 1)) ++bursts;
  }
  EXPECT_EQ(lost, channel.lost());
  // Ten percent either way: at a rate of 0.05 that allows 4,500 to 5,500 losses out of 100,000.
  EXPECT_NEAR(static_cast<double>(lost) / kCount, c.rate, 0.1 * c.rate);
  EXPECT_NEAR(static_cast<double>(lost) / static_cast<double>(bursts), c.mean_burst, 0.1 * c.mean_burst);
}

// Independent losses still fall next to each other by chance: a run goes on with probability 0.05,
// so its mean length is 1 / 0.95, about 1.05.
INSTANTIATE_TEST_SUITE_P(Models, SimChannelLoss,
                         ::testing::Values(LossCase{"Uniform", LossModel::uniform(0.05), 0.05, 1.0 / 0.95},
                                           LossCase{"Bursty", LossModel::bursty(0.05, 3), 0.05, 3.0}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(SimChannel, DelaysStayWithinTheirModelAndAQueueKeepsOrder) {
  // A base of 10 ms plus up to 20 ms of jitter bounds each delay to 10 to 30 ms.
  SimChannel uniform({.base_delay_us = 10'000, .jitter = JitterModel::uniform(20'000)});
  const auto u = transmit(uniform, 10'000);
  std::size_t overtaken = 0;
  for (std::size_t i = 0; i < u.size(); ++i) {
    const std::uint64_t delay = u[i].arrival_us - u[i].send_us;
    ASSERT_GE(delay, 10'000u);
    ASSERT_LE(delay, 30'000u);
    if (i > 0 && u[i].sequence < u[i - 1].sequence) ++overtaken;
  }
  EXPECT_GT(overtaken, 1000u) << "20 ms of jitter on 5 ms packets reorders many";

  // The same delays with keep_order set. Nothing is lost or duplicated here, so the sequence must
  // rise strictly.
  SimChannel queue({.base_delay_us = 10'000, .jitter = JitterModel::uniform(20'000), .keep_order = true});
  const auto q = transmit(queue, 10'000);
  for (std::size_t i = 1; i < q.size(); ++i)
    ASSERT_GT(q[i].sequence, q[i - 1].sequence);

  // Lomax: the median extra delay is scale × (2^(1/shape) − 1).
  SimChannel heavy({.jitter = JitterModel::pareto(2000, 1.5)});
  std::vector<double> extra;
  for (const auto& p : transmit(heavy, 20'000))
    extra.push_back(static_cast<double>(p.arrival_us - p.send_us));
  // With shape 1.5 the factor is 2^(2/3) − 1, about 0.587, so the median should be near 1,175 µs.
  EXPECT_NEAR(quantile(extra, 0.5), 2000 * (std::pow(2.0, 1 / 1.5) - 1), 100);
  // Checks the heavy tail: the same formula at 0.999 gives 2000 × (1000^(2/3) − 1), or 198,000 µs,
  // so the bound leaves ample room for sampling noise.
  EXPECT_GT(quantile(extra, 0.999), 50'000);
}

TEST(SimChannel, DuplicatesArriveTwice) {
  SimChannel channel({.jitter = JitterModel::uniform(5000), .duplicate_probability = 0.1});
  const auto arrived = transmit(channel, 10'000);
  // No loss is configured, so each duplicate adds exactly one arrival to the 10,000.
  EXPECT_EQ(arrived.size(), 10'000 + channel.duplicated());
  // The standard deviation is about 30 for 10,000 draws at 0.1, so the margin is more than three
  // times that.
  EXPECT_NEAR(static_cast<double>(channel.duplicated()), 1000, 100);
}

TEST(SimSender, AFastClockSendsMoreFramesAndAPauseKeepsTheSequence) {
  SimSender fast({.clock_factor = clock_factor_from_ppm(1000)});
  std::vector<SimPacket> out;
  fast.advance_to(10'000'000, out);
  // A clock 1000 ppm fast captures 480,480 frames in 10 s instead of 480,000, which is 2,002
  // packets of 240 frames rather than 2,000.
  EXPECT_EQ(out.size(), 2002u);
  for (std::uint32_t s = 0; s < out.size(); ++s)
    ASSERT_EQ(out[s].sequence, s);

  // One second is exactly 375 blocks of 128 frames, so the pause starts and ends on block
  // boundaries.
  SimSender paused({.block_frames = 128});
  out.clear();
  paused.advance_to(1'000'000, out);
  const std::size_t before = out.size();
  paused.stop();
  paused.advance_to(2'000'000, out);
  EXPECT_EQ(out.size(), before);
  paused.resume();
  paused.advance_to(3'000'000, out);
  // Packets from before and after the pause collect in the same vector, and numbering starts at 0,
  // so the last sequence is one less than the count.
  EXPECT_EQ(out.back().sequence + 1, out.size()) << "sequence numbers run on";
  // The frames after the pause carry the signal captured after it.
  const auto& frames = paused.frames();
  // Between the two packets the signal moves on by 240 frames for each packet sent, plus the
  // 48,000 frames that passed during the one-second pause.
  EXPECT_EQ(frames[out.size() - 1].first_signal_index - frames[before - 1].first_signal_index,
            static_cast<std::uint64_t>(out.size() - before) * 240 + 48'000);
  EXPECT_FALSE(paused.pushed_of_signal_index(60'000).has_value()) << "captured while stopped";
  // Signal index 96,000 is the first captured after resuming. Only the 48,000 frames from before
  // the pause were pushed ahead of it, so its pushed index is 48,000.
  EXPECT_EQ(paused.pushed_of_signal_index(96'000), 48'000u);
}

TEST(PlayoutDelay, TheCodecDelayIsTheEncodersLookahead) {
  EXPECT_EQ(measure_codec_delay_frames(), 120.0);  // 2.5 ms
}

TEST(PlayoutDelay, ALongerPathAddsToTheEndToEndDelayButNotToThePlayout) {
  const double codec = measure_codec_delay_frames();
  std::vector<double> end_to_end, playout;
  // The two runs differ only in the base delay, 10 ms against 30 ms, so any change in the results
  // comes from the path.
  for (const double base : {10'000.0, 30'000.0}) {
    NetworkSim sim({.sender = {.signal = smooth_noise_signal(5, 0.25f)}, .channel = {.base_delay_us = base}});
    sim.run_for(6.0);
    // Measures only from 3 s on, leaving the stream's start out of the medians.
    const auto d = measure_playout_delay(
        sim, {.codec_delay_frames = codec, .hop = 8192, .max_delay_us = 100'000, .from_us = 3'000'000});
    ASSERT_GT(d.size(), 10u);
    std::vector<double> e, p;
    for (const auto& x : d) {
      EXPECT_GT(x.correlation, 0.8);
      EXPECT_GE(x.playout_us, 0.0);
      EXPECT_EQ(x.playout_us, x.after_earliest_us) << "no jitter: every frame arrives as early as possible";
      e.push_back(x.end_to_end_us);
      p.push_back(x.playout_us);
    }
    // Medians stand for each run. If the second playout came out 1,000 µs longer, the end-to-end
    // delay would have to grow by 21,000 µs, give or take 50.
    end_to_end.push_back(quantile(e, 0.5));
    playout.push_back(quantile(p, 0.5));
  }
  // The buffer differs only by where the arrivals fall between host blocks (at most one frame).
  EXPECT_NEAR(end_to_end[1] - end_to_end[0], 20'000 + (playout[1] - playout[0]), 50);
  // 5000 µs is one 240-frame packet at 48 kHz, far less than the 20,000 µs added to the path.
  EXPECT_NEAR(playout[1], playout[0], 5000);
}

}  // namespace
}  // namespace varnik::test
