// The capture path against the codec: FrameSender::push over one second of audio versus raw
// opus_encode_float on the same 48 kHz frames, at 48 kHz and (with the resampler) at 44.1 kHz, in
// 5 ms frames, in the lowest latency mode's 2.5 ms ones, and with the uncompressed frames besides.
// Also the SPSC queue's cost per item.

#include <benchmark/benchmark.h>
#include <opus.h>

#include <cmath>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

#include "akis/gonderici/frame_sender.hpp"
#include "common/spsc_queue.hpp"
#include "support/chord.hpp"
#include "support/ratio.hpp"

namespace {

using namespace varnik::akis;

// Times one-second passes over interleaved stereo audio that is generated before timing starts,
// then measures the queue alone. The raw codec loop and the sender both get their encoder from the
// same factory function, so their difference is the work around the codec. The queue benchmarks
// report items per second, and the goals at the end pair benchmarks by their registered names.
constexpr std::size_t kChannels = 2;
constexpr std::size_t kBlock = 128;

void raw_encode_second(benchmark::State& state, int frame) {
  const auto audio = varnik::bench::chord_second(48000, 7);
  auto encoder = gonderici::create_opus_encoder(kChannels);
  std::vector<unsigned char> out(700);
  const auto step = static_cast<std::size_t>(frame);
  for (auto _ : state) {
    for (std::size_t f = 0; f + step <= audio.size() / kChannels; f += step) {
      benchmark::DoNotOptimize(
          opus_encode_float(encoder.value().get(), &audio[f * kChannels], frame, out.data(), 700));
    }
  }
}
void BM_RawOpusEncodeSecond(benchmark::State& state) {
  raw_encode_second(state, 240);
}
// The same second in 2.5 ms frames, as the lowest latency mode sends: twice the frames.
void BM_RawOpusEncodeSecond2p5ms(benchmark::State& state) {
  raw_encode_second(state, 120);
}
BENCHMARK(BM_RawOpusEncodeSecond)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawOpusEncodeSecond2p5ms)->Unit(benchmark::kMillisecond);

void push_second(benchmark::State& state, std::uint32_t rate, std::size_t frame_length = 240,
                 bool uncompressed = false) {
  const auto audio = varnik::bench::chord_second(rate, 7);
  gonderici::FrameSender sender(gonderici::create_opus_encoder(kChannels).value(), kChannels, rate, kBlock);
  sender.set_frame_length(frame_length);
  sender.set_uncompressed(uncompressed);
  gonderici::OutgoingFrameQueue queue;
  for (auto _ : state) {
    for (std::size_t at = 0; at < audio.size(); at += kBlock * kChannels) {
      const std::size_t n = std::min(kBlock * kChannels, audio.size() - at);
      sender.push(&audio[at], n, {}, queue);
      while (queue.try_consume(
          [](gonderici::OutgoingFrame& f) noexcept { benchmark::DoNotOptimize(f.length); })) {
      }
    }
  }
}
void BM_FrameSenderPushSecond48k(benchmark::State& state) {
  push_second(state, 48000);
}
void BM_FrameSenderPushSecond44k(benchmark::State& state) {
  push_second(state, 44100);
}
void BM_FrameSenderPushSecond48k2p5ms(benchmark::State& state) {
  push_second(state, 48000, 120);
}
// The uncompressed mode: 16-bit frames every 2.5 ms besides the Opus ones (for the peers that get
// Opus).
void BM_FrameSenderPushSecond48kUncompressed(benchmark::State& state) {
  push_second(state, 48000, 240, true);
}
BENCHMARK(BM_FrameSenderPushSecond48k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameSenderPushSecond44k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameSenderPushSecond48k2p5ms)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameSenderPushSecond48kUncompressed)->Unit(benchmark::kMillisecond);

// Push then pop on one thread: the bare cost of the two operations.
void BM_SpscPushPop(benchmark::State& state) {
  varnik::common::SpscQueue<std::uint64_t> queue(256);
  std::uint64_t v = 0;
  for (auto _ : state) {
    queue.try_push(v);
    queue.try_pop(v);
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SpscPushPop);

// A producer thread and a consumer thread, per item passed.
void BM_SpscAcrossThreads(benchmark::State& state) {
  constexpr std::uint64_t kItems = 1 << 20;
  for (auto _ : state) {
    varnik::common::SpscQueue<std::uint64_t> queue(256);
    std::thread producer([&] {
      // The index advances only on a successful push, so a full queue means retrying the same
      // value and exactly kItems get through.
      for (std::uint64_t i = 0; i < kItems;)
        i += queue.try_push(i) ? 1u : 0u;
    });
    std::uint64_t got = 0, v = 0;
    while (got < kItems)
      got += queue.try_pop(v) ? 1u : 0u;
    // The producer holds the queue by reference, so it must end before the queue goes out of
    // scope.
    producer.join();
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kItems));
}
// Wall time is used because the default CPU time covers only the main thread, not the producer.
BENCHMARK(BM_SpscAcrossThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

const bool kGoals =
    varnik::bench::add_ratio_goal(
        {"frame_sender_push_48k", "BM_FrameSenderPushSecond48k", "BM_RawOpusEncodeSecond", 1.1}) &&
    varnik::bench::add_ratio_goal(
        {"frame_sender_push_44k", "BM_FrameSenderPushSecond44k", "BM_RawOpusEncodeSecond", 1.3}) &&
    varnik::bench::add_ratio_goal({"frame_sender_push_48k_2p5ms", "BM_FrameSenderPushSecond48k2p5ms",
                                   "BM_RawOpusEncodeSecond2p5ms", 1.1}) &&
    // What 2.5 ms frames cost the encoder against 5 ms ones, for the same second.
    varnik::bench::add_ratio_goal(
        {"opus_encode_2p5ms_per_5ms", "BM_RawOpusEncodeSecond2p5ms", "BM_RawOpusEncodeSecond", 2.0}) &&
    varnik::bench::add_ratio_goal({"frame_sender_push_48k_uncompressed",
                                   "BM_FrameSenderPushSecond48kUncompressed", "BM_RawOpusEncodeSecond", 1.2});

}  // namespace
