// The player against the codec: Player::on_packet plus render for one second of one peer's audio
// versus raw opus_decode_float on the same packets, at a 48 kHz and a 44.1 kHz host rate. The
// packets are made once, before any measurement, by the simulated sender.
//
// Also a table of playout quality over simulated networks, printed (not asserted) by the
// PlayoutQuality benchmark: for each latency mode and network, the playout delay, the oracle delay,
// concealment, drops, resynchronisations and underruns. How the delays are measured:
//
//   The sender captures smooth noise, a pure function of its sample index. Each 4096-frame window of
//   the receiver's output is cross-correlated (FFT) against the signal captured up to 300 ms before
//   it; the best lag says which captured sample the middle of the window plays, and when. That
//   sample's position in the decoded stream is its position in the sender's frames plus the codec's
//   constant delay, measured once on a loopback of the same encoder into a bare decoder (no player).
//   Its frame's arrival time at the receiver is known to the simulated channel (the earlier of the
//   frame's own first arrival and that of the next frame, which carries it as redundancy). The
//   playout delay is the time from that arrival to the moment the frame's first sample is played;
//   it includes the resampler's 7 frames of history, not the host's own output latency. Windows
//   that do not match (correlation below 0.5: silence, concealment, fades, joins) are left out.
//
//   The oracle delay is the 95th percentile, over all frames that arrived, of (arrival − send −
//   smallest network delay seen): the smallest fixed buffer, counted from the earliest possible
//   arrival, that would have played 95 % of the frames on time. "vs earliest" is the player's mean
//   delay counted from that same earliest possible arrival, comparable with the oracle.
//
// Each run is 70 s of simulated audio; the first 10 s (start-up and settling of the rate rule) are
// left out and everything is measured over the following minute.

#include <benchmark/benchmark.h>
#include <opus.h>

#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "akis/oynatici/opus_decoder.hpp"
#include "akis/oynatici/player.hpp"
#include "akis/wire/plaintext.hpp"
#include "support/network_sim.hpp"
#include "support/playout_delay.hpp"
#include "support/playout_events.hpp"
#include "support/ratio.hpp"

namespace {

using namespace varnik;
using test::NetworkSim;

constexpr std::size_t kPacketsPerSecond = 200;
constexpr std::size_t kHostBlock = 256;

struct Frame {
  std::uint32_t sequence;
  std::uint16_t frame_length;
  std::vector<std::uint8_t> primary;
  std::vector<std::uint8_t> redundant;
};

// One second of a chord from the simulated sender, parsed once.
const std::vector<Frame>& one_second_of_packets() {
  static const std::vector<Frame> frames = [] {
    test::SimSender sender({.signal = [](std::uint64_t i) {
      const double t = static_cast<double>(i) / 48000.0;
      const double s = 0.3 * std::sin(2 * std::numbers::pi * 220 * t) +
                       0.2 * std::sin(2 * std::numbers::pi * 277 * t) +
                       0.1 * std::sin(2 * std::numbers::pi * 1330 * t);
      return test::StereoSample{static_cast<float>(s), static_cast<float>(0.8 * s)};
    }});
    std::vector<test::SimPacket> packets;
    sender.advance_to(kPacketsPerSecond * 5000, packets);
    std::vector<Frame> out;
    for (const auto& p : packets) {
      const auto parsed = akis::wire::parse_plaintext(p.plaintext);
      const auto& audio = std::get<akis::wire::AudioPlaintext>(parsed);
      out.push_back({audio.header.sequence, audio.header.frame_length,
                     std::vector<std::uint8_t>(audio.primary.begin(), audio.primary.end()),
                     std::vector<std::uint8_t>(audio.redundant.begin(), audio.redundant.end())});
    }
    return out;
  }();
  return frames;
}

void BM_RawOpusDecodeSecond(benchmark::State& state) {
  const auto& frames = one_second_of_packets();
  auto decoder = akis::oynatici::create_opus_decoder();
  std::vector<float> pcm(2 * 960);
  for (auto _ : state) {
    for (const auto& f : frames) {
      benchmark::DoNotOptimize(opus_decode_float(decoder.value().get(), f.primary.data(),
                                                 static_cast<opus_int32>(f.primary.size()), pcm.data(), 960,
                                                 0));
    }
  }
}
BENCHMARK(BM_RawOpusDecodeSecond)->Unit(benchmark::kMillisecond);

// The same packets fed to one player second after second (sequence numbers and times running on),
// rendered in 256-frame host blocks, the way the audio endpoint drives it.
void player_second(benchmark::State& state, std::uint32_t host_rate) {
  const auto& frames = one_second_of_packets();
  akis::oynatici::Player player(akis::oynatici::create_opus_decoder().value(), host_rate, kHostBlock);
  std::vector<float> out(2 * kHostBlock);
  std::uint64_t second = 0;
  std::uint64_t block = 0;
  for (auto _ : state) {
    const std::uint64_t end_us = (second + 1) * 1'000'000;
    std::size_t next = 0;
    for (;; ++block) {
      const std::uint64_t now = block * kHostBlock * 1'000'000 / host_rate;
      if (now >= end_us) break;
      for (; next < frames.size(); ++next) {
        const std::uint64_t arrival = second * 1'000'000 + next * 5000 + 1000;
        if (arrival > now) break;
        const Frame& f = frames[next];
        player.on_packet(static_cast<std::uint32_t>(second * kPacketsPerSecond) + f.sequence, f.frame_length,
                         f.primary, f.redundant, arrival);
      }
      player.apply_latency_mode(0);
      std::fill(out.begin(), out.end(), 0.0f);
      player.render(out.data(), out.size(), 2, 1.0f, now);
      benchmark::DoNotOptimize(out.data());
    }
    for (; next < frames.size(); ++next) {  // the packets that arrive after the last block of this second
      const Frame& f = frames[next];
      player.on_packet(static_cast<std::uint32_t>(second * kPacketsPerSecond) + f.sequence, f.frame_length,
                       f.primary, f.redundant, second * 1'000'000 + next * 5000 + 1000);
    }
    ++second;
  }
  state.counters["underruns"] = static_cast<double>(player.counters().underruns);
}
void BM_PlayerSecond48k(benchmark::State& state) {
  player_second(state, 48000);
}
void BM_PlayerSecond44k(benchmark::State& state) {
  player_second(state, 44100);
}
BENCHMARK(BM_PlayerSecond48k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlayerSecond44k)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------------------------
// Playout quality

struct Network {
  const char* name;
  test::ChannelConfig channel;
  double clock_factor;
};

std::vector<Network> networks() {
  constexpr double kBase = 10'000;
  return {
      {"clean", {.base_delay_us = kBase}, 1.0},
      {"5 ms jitter", {.base_delay_us = kBase, .jitter = test::JitterModel::uniform(5'000)}, 1.0},
      {"20 ms jitter, 1% loss",
       {.base_delay_us = kBase,
        .jitter = test::JitterModel::uniform(20'000),
        .loss = test::LossModel::uniform(0.01)},
       1.0},
      {"20 ms jitter, 5% bursty loss",
       {.base_delay_us = kBase,
        .jitter = test::JitterModel::uniform(20'000),
        .loss = test::LossModel::bursty(0.05, 3)},
       1.0},
      {"0.1% sender clock drift", {.base_delay_us = kBase}, test::clock_factor_from_ppm(1000)},
      {"pareto jitter (2 ms, 1.5)",
       {.base_delay_us = kBase, .jitter = test::JitterModel::pareto(2'000, 1.5)},
       1.0},
  };
}

double mean(const std::vector<double>& v) {
  double sum = 0;
  for (const double x : v)
    sum += x;
  return v.empty() ? 0.0 : sum / static_cast<double>(v.size());
}

void print_quality_table() {
  constexpr double kWarmUp = 10.0, kMeasured = 60.0;
  const double codec_delay = test::measure_codec_delay_frames();
  std::printf(
      "\nPlayout quality, %.0f s measured after %.0f s (codec delay %.0f frames, host 48 kHz, %zu-frame "
      "blocks)\n",
      kMeasured, kWarmUp, codec_delay, kHostBlock);
  std::printf("%-4s %-30s %9s %9s %11s %9s %9s %8s %9s %9s %9s\n", "mode", "network", "play ms", "p95 ms",
              "vs earliest", "oracle ms", "conceal%", "drops/m", "resyncs/m", "underr/m", "rebuf/m");
  for (const std::uint8_t mode : {std::uint8_t{0}, std::uint8_t{1}, std::uint8_t{2}}) {
    for (const Network& n : networks()) {
      NetworkSim sim(
          {.sender = {.signal = test::smooth_noise_signal(11, 0.25f), .clock_factor = n.clock_factor},
           .channel = n.channel,
           .receiver = {.block_frames = kHostBlock, .latency_mode = mode}});
      sim.run_for(kWarmUp);
      const std::size_t from = sim.receiver().observations().size();
      const std::uint64_t from_us = sim.now_us();
      const std::size_t sent_before = sim.sender().frames().size();
      sim.run_for(kMeasured);
      const auto& obs = sim.receiver().observations();
      const auto delays = test::measure_playout_delay(
          sim, {.codec_delay_frames = codec_delay, .hop = 8192, .max_delay_us = 300'000, .from_us = from_us});
      std::vector<double> play, earliest;
      for (const auto& d : delays) {
        play.push_back(d.playout_us / 1000);
        earliest.push_back(d.after_earliest_us / 1000);
      }
      const auto events = test::count_events(obs, from);
      const auto& first = obs[from - 1].counters;
      const auto& last = obs.back().counters;
      const double frames = static_cast<double>(sim.sender().frames().size() - sent_before);
      const double minutes = kMeasured / 60;
      std::printf("%-4u %-30s %9.2f %9.2f %11.2f %9.2f %9.2f %8.1f %9.1f %9.1f %9.1f\n", mode, n.name,
                  mean(play), test::quantile(play, 0.95), mean(earliest),
                  test::oracle_delay_us(sim, 0.95) / 1000,
                  100.0 * static_cast<double>(last.concealed - first.concealed) / frames,
                  static_cast<double>(events.drops) / minutes, static_cast<double>(events.resyncs) / minutes,
                  static_cast<double>(last.underruns - first.underruns) / minutes,
                  static_cast<double>(events.underruns) / minutes);
    }
  }
  std::printf(
      "(underr/m: frames needed before anything newer had arrived; rebuf/m: falls back to buffering)\n\n");
  std::fflush(stdout);
}

void BM_PlayoutQuality(benchmark::State& state) {
  for (auto _ : state)
    print_quality_table();
}
BENCHMARK(BM_PlayoutQuality)->Iterations(1)->Unit(benchmark::kSecond);

const bool kGoals =
    varnik::bench::add_ratio_goal(
        {"player_second_48k", "BM_PlayerSecond48k", "BM_RawOpusDecodeSecond", 1.15}) &&
    varnik::bench::add_ratio_goal({"player_second_44k", "BM_PlayerSecond44k", "BM_RawOpusDecodeSecond", 1.3});

}  // namespace
