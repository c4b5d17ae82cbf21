// The stream engine against the libraries under it:
//  - the audio endpoint's block process per second of audio with 1, 4 and 16 peers, against the
//    codec work it cannot avoid on the same frames: one opus_encode_float, and one
//    opus_decode_float per peer, per 5 ms frame;
//  - the same with 16 peers loud enough for the limiter to work, against the mix without it;
//  - the same with every peer's own output on (16 more stereo outputs), against none;
//  - the receive loop per datagram with 16 peers, against one raw AEAD open of the same packet;
//  - the memory an endpoint with 16 players holds (bytes allocated to build it).

#include <benchmark/benchmark.h>
#include <opus.h>
#include <sodium.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "akis/ag/audio_endpoint.hpp"
#include "akis/ag/engine_state.hpp"
#include "akis/ag/receive_path.hpp"
#include "akis/ag/stream_engine.hpp"
#include "akis/gonderici/opus_encoder.hpp"
#include "akis/oynatici/opus_decoder.hpp"
#include "common/bytes.hpp"
#include "platform/clock.hpp"
#include "platform/udp_socket.hpp"
#include "sifre/identity.hpp"
#include "sifre/packet_sealer.hpp"
#include "support/chord.hpp"
#include "support/ratio.hpp"
#include "support/realtime_probe.hpp"

namespace {

using namespace varnik;
using namespace varnik::akis;

constexpr std::size_t kStereo = 2;
constexpr std::size_t kFramesPerSecond = 200;  // 5 ms Opus frames
constexpr std::size_t kOpusFrame = 240;

// A second of a peer's audio as FrameSender encodes it at 48 kHz: the plaintexts, and the entries
// the receiver would queue for them (arrival time and sequence are set when they are fed).
struct PeerSecond {
  std::vector<gonderici::OutgoingFrame> plaintexts;
  std::vector<ag::ReceivedFrame> frames;
};

const PeerSecond& peer_second() {
  static const PeerSecond second = [] {
    const auto audio = bench::chord_second(48000, 11);
    gonderici::FrameSender sender(gonderici::create_opus_encoder(kStereo).value(), kStereo, 48000,
                                  kOpusFrame);
    gonderici::OutgoingFrameQueue queue;
    PeerSecond s;
    for (std::size_t f = 0; f < kFramesPerSecond; ++f) {
      sender.push(&audio[f * kOpusFrame * kStereo], kOpusFrame * kStereo, {}, queue);
      gonderici::OutgoingFrame out;
      while (queue.try_pop(out)) {
        const auto parsed = wire::parse_plaintext(common::Bytes(out.bytes.data(), out.length));
        const auto& a = std::get<wire::AudioPlaintext>(parsed);
        ag::ReceivedFrame r;
        r.frame_length = a.header.frame_length;
        r.primary_length = static_cast<std::uint16_t>(a.primary.size());
        r.redundant_length = static_cast<std::uint16_t>(a.redundant.size());
        std::copy(a.primary.begin(), a.primary.end(), r.primary.begin());
        std::copy(a.redundant.begin(), a.redundant.end(), r.redundant.begin());
        s.frames.push_back(r);
        s.plaintexts.push_back(out);
      }
    }
    return s;
  }();
  return second;
}

// ---------------------------------------------------------------------------------------------
// Block process

std::atomic<std::int64_t> g_block_start_us{0};
std::int64_t block_clock() noexcept {
  return g_block_start_us.load(std::memory_order_relaxed);
}

// An endpoint with `peers` players, fed on a simulated clock as the receiver would feed it: frame s
// of a peer is captured by 5 ms (s + 1) and arrives 3 to 4 ms later.
class BlockRig {
 public:
  BlockRig(std::size_t peers, std::uint32_t rate, std::size_t block, bool limiter = true, bool buses = false)
      : rate_(rate), block_(block), capture_(bench::chord_second(rate, 3)), mix_(block * kStereo) {
    if (buses) {
      bus_samples_.assign(ag::kMaxPlayers * 2 * block, 0.0f);
      for (std::size_t b = 0; b < ag::kMaxPlayers; ++b)
        buses_[b] = {&bus_samples_[2 * b * block], &bus_samples_[(2 * b + 1) * block]};
    }
    ag::AudioEndpointParts parts;
    parts.mix = mix_control_;
    mix_control_->limiter_on = limiter;
    for (std::size_t i = 0; i < peers; ++i) {
      auto& p = peers_.emplace_back();
      p.queue = std::make_shared<ag::PeerPacketQueue>();
      p.control = std::make_shared<ag::PeerControl>();
      p.control->pan.store(static_cast<float>(i % 5) * 0.4f - 0.8f);
      p.control->place.store(static_cast<std::uint8_t>(i));
      parts.players.push_back(
          ag::create_peer_player(std::make_shared<const std::string>("es" + std::to_string(i)), p.queue,
                                 p.control, block, rate)
              .value());
    }
    parts.sender = std::make_unique<gonderici::FrameSender>(gonderici::create_opus_encoder(kStereo).value(),
                                                            kStereo, rate, block);
    parts.changes = std::make_shared<ag::PlayerChangeQueue>();
    parts.retired = std::make_shared<ag::RetiredPlayerQueue>();
    parts.outgoing = outgoing_;
    parts.sender_wake = std::make_shared<platform::Parker>();
    parts.alive = std::make_shared<std::atomic<bool>>(false);
    parts.clock = &block_clock;
    parts.max_block = block;
    parts.sample_rate = rate;
    endpoint_ = std::make_unique<ag::AudioEndpoint>(std::move(parts));
  }

  // One second of host audio in blocks (the last one shorter when the rate is not a multiple).
  void second() {
    const auto& frames = peer_second().frames;
    const common::TransportSnapshot transport{};
    for (std::size_t at = 0; at < rate_; at += block_) {
      const std::size_t n = std::min<std::size_t>(block_, rate_ - at);
      const std::uint64_t now = frames_done_ * 1'000'000 / rate_;
      g_block_start_us.store(static_cast<std::int64_t>(now), std::memory_order_relaxed);
      for (std::size_t i = 0; i < peers_.size(); ++i) {
        Peer& p = peers_[i];
        for (;;) {
          const std::uint64_t s = p.next_sequence;
          const std::uint64_t arrival = (s + 1) * 5000 + 3000 + (s * 7919 + i * 104729) % 1000;
          if (arrival > now) break;
          const ag::ReceivedFrame& src = frames[s % frames.size()];
          p.queue->try_push_with([&](ag::ReceivedFrame& f) noexcept {
            f.arrival_us = arrival;
            f.sequence = static_cast<std::uint32_t>(s);
            f.frame_length = src.frame_length;
            f.primary_length = src.primary_length;
            f.redundant_length = src.redundant_length;
            std::memcpy(f.primary.data(), src.primary.data(), src.primary_length);
            std::memcpy(f.redundant.data(), src.redundant.data(), src.redundant_length);
          });
          ++p.next_sequence;
        }
      }
      std::fill_n(mix_.begin(), n * kStereo, 0.0f);
      endpoint_->process_block(&capture_[at * kStereo], n * kStereo, mix_.data(), n * kStereo, kStereo,
                               transport, true, bus_samples_.empty() ? nullptr : &buses_);
      while (outgoing_->try_consume(
          [](gonderici::OutgoingFrame& f) noexcept { benchmark::DoNotOptimize(f.length); })) {
      }
      frames_done_ += n;
    }
    benchmark::DoNotOptimize(mix_.data());
    benchmark::DoNotOptimize(bus_samples_.data());
  }

  // What the limiter took off at most since the last call, dB.
  float reduction_db() { return ag::take_mix_reading(*mix_control_).reduction_db; }

  // Share of the frames the players made up rather than decoded.
  double concealed_share() const {
    std::uint64_t received = 0, concealed = 0;
    for (std::size_t i = 0; i < endpoint_->player_count(); ++i) {
      received += endpoint_->player(i).player.counters().received;
      concealed += endpoint_->player(i).player.counters().concealed;
    }
    return received ? static_cast<double>(concealed) / static_cast<double>(received) : 1.0;
  }

 private:
  struct Peer {
    std::shared_ptr<ag::PeerPacketQueue> queue;
    std::shared_ptr<ag::PeerControl> control;
    std::uint64_t next_sequence = 0;
  };

  std::size_t rate_;
  std::size_t block_;
  std::vector<float> capture_;
  std::vector<float> mix_;
  std::vector<Peer> peers_;
  std::shared_ptr<gonderici::OutgoingFrameQueue> outgoing_ =
      std::make_shared<gonderici::OutgoingFrameQueue>();
  std::shared_ptr<ag::MixControl> mix_control_ = std::make_shared<ag::MixControl>();
  std::unique_ptr<ag::AudioEndpoint> endpoint_;
  std::uint64_t frames_done_ = 0;
  std::vector<float> bus_samples_;  // every output's left, then right, one block each; empty: none on
  ag::PeerBuses buses_{};
};

void block_process_second(benchmark::State& state, std::uint32_t rate, std::size_t block, bool limiter = true,
                          bool buses = false) {
  BlockRig rig(static_cast<std::size_t>(state.range(0)), rate, block, limiter, buses);
  rig.second();  // past the start-up buffering
  rig.reduction_db();
  for (auto _ : state)
    rig.second();
  const double concealed = rig.concealed_share();
  state.counters["concealed_share"] = concealed;
  state.counters["reduction_db"] = rig.reduction_db();
  if (concealed > 0.01) state.SkipWithError("the players concealed: the feed is not realistic");
}

void BM_BlockProcess48k(benchmark::State& state) {
  block_process_second(state, 48000, 128);
}
void BM_BlockProcess44k(benchmark::State& state) {
  block_process_second(state, 44100, 512);
}
// The same mix played without the limiter: 16 of these chords, spread over the pan, pass full scale,
// so that the limiter above works all the time.
void BM_BlockProcess48kUnlimited(benchmark::State& state) {
  block_process_second(state, 48000, 128, false);
}
// The same with every peer's own output on, each peer on its own.
void BM_BlockProcess48kAllBuses(benchmark::State& state) {
  block_process_second(state, 48000, 128, true, true);
}
BENCHMARK(BM_BlockProcess48k)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlockProcess48kAllBuses)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlockProcess48kUnlimited)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlockProcess44k)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);

// The codec floor of one second: per 5 ms frame, one encode of the capture and one decode of the
// received frame per peer, on the same frames.
void BM_CodecFloor(benchmark::State& state) {
  const auto peers = static_cast<std::size_t>(state.range(0));
  const auto audio = bench::chord_second(48000, 3);
  const auto& frames = peer_second().frames;
  auto encoder = gonderici::create_opus_encoder(kStereo).value();
  std::vector<oynatici::OpusDecoderPtr> decoders;
  for (std::size_t i = 0; i < peers; ++i)
    decoders.push_back(oynatici::create_opus_decoder().value());
  std::vector<unsigned char> packet(wire::kMaxOpusFrameSize);
  std::vector<float> decoded(kOpusFrame * kStereo);
  for (auto _ : state) {
    for (std::size_t f = 0; f < kFramesPerSecond; ++f) {
      benchmark::DoNotOptimize(opus_encode_float(encoder.get(), &audio[f * kOpusFrame * kStereo], kOpusFrame,
                                                 packet.data(), static_cast<opus_int32>(packet.size())));
      for (auto& d : decoders) {
        benchmark::DoNotOptimize(opus_decode_float(d.get(), frames[f].primary.data(),
                                                   frames[f].primary_length, decoded.data(), kOpusFrame, 0));
      }
    }
  }
}
BENCHMARK(BM_CodecFloor)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------------------------
// Receive path

constexpr std::size_t kRxPeers = 16;
constexpr std::size_t kBatch = 64;  // datagrams per iteration, 4 per peer: far below the socket buffer

sifre::Key peer_key(std::size_t i) {
  sifre::Key k{};
  for (std::size_t j = 0; j < k.size(); ++j)
    k[j] = static_cast<std::uint8_t>(i * 31 + j * 7 + 1);
  return k;
}

// The public keys of 16 instances.
const sifre::PublicKey& peer_public_key(std::size_t i) {
  static const std::vector<sifre::PublicKey> keys = [] {
    std::vector<sifre::PublicKey> all;
    for (std::size_t j = 0; j < kRxPeers; ++j)
      all.push_back(sifre::make_identity()->public_key);
    return all;
  }();
  return keys[i % keys.size()];
}

// An engine state with 16 peers at distinct loopback addresses, and datagrams from each of them:
// real audio plaintexts sealed under the peers' own keys. The receive path is driven directly, as
// the receiver thread drives it after each socket read.
class ReceiveRig {
 public:
  ReceiveRig() {
    auto socket = platform::UdpSocket::bind_any_ipv4().value();  // never read: datagrams are handed in
    engine_ = std::make_shared<ag::EngineShared>(std::move(socket), nullptr, &platform::monotonic_micros,
                                                 *sifre::make_identity(), true, wire::RelayId{});
    for (std::size_t i = 0; i < kRxPeers; ++i) {
      const platform::SocketAddress from =
          platform::Ipv4Endpoint{{127, 0, 0, 1}, static_cast<std::uint16_t>(40000 + i)};
      addresses_.push_back(from);
      sealers_.emplace_back(peer_key(i));
      queues_.push_back(std::make_shared<ag::PeerPacketQueue>());
      // peer_key(i) stands for the pair's key: what the peer seals with and this side opens with.
      engine_->peers.push_back(ag::Peer{0, std::nullopt, from, from, 0, 0, 0,
                                        sifre::PacketOpener(peer_key(i)), sifre::PacketSealer(peer_key(i)),
                                        true, std::make_shared<const std::string>("es" + std::to_string(i)),
                                        std::make_shared<ag::PeerControl>(), peer_key(i), queues_.back(),
                                        std::nullopt, false, ag::Route::None});
    }
    path_ = std::make_unique<ag::ReceivePath>(engine_);
  }

  // Seals the next batch, round robin over the peers, with fresh sequence numbers and counters.
  void seal_batch() {
    const auto& plaintexts = peer_second().plaintexts;
    std::vector<std::uint8_t> plaintext;
    batch_.clear();
    for (std::size_t j = 0; j < kBatch; ++j) {
      const std::size_t i = j % kRxPeers;
      const auto& p = plaintexts[sequence_ % plaintexts.size()];
      plaintext.assign(p.bytes.begin(), p.bytes.begin() + p.length);
      common::store_le(plaintext.data() + wire::kAudioSequenceOffset, sequence_);
      if (i == kRxPeers - 1) ++sequence_;
      batch_.push_back({sealers_[i].seal(plaintext), addresses_[i]});
    }
  }

  void receive_batch() {
    for (const auto& [datagram, from] : batch_)
      path_->handle_datagram(datagram, from);
  }

  // Frames the path queued for the players since the last call.
  std::size_t drain() {
    std::size_t n = 0;
    for (auto& q : queues_) {
      while (q->try_consume([](ag::ReceivedFrame&) noexcept {}))
        ++n;
    }
    return n;
  }

 private:
  std::shared_ptr<ag::EngineShared> engine_;
  std::unique_ptr<ag::ReceivePath> path_;
  std::vector<platform::SocketAddress> addresses_;
  std::vector<sifre::PacketSealer> sealers_;
  std::vector<std::shared_ptr<ag::PeerPacketQueue>> queues_;
  std::vector<std::pair<std::vector<std::uint8_t>, platform::SocketAddress>> batch_;
  std::uint32_t sequence_ = 0;
};

// Per iteration: a batch of 64 datagrams, each matched to its peer, opened, parsed and queued.
void BM_ReceivePath16(benchmark::State& state) {
  ReceiveRig rig;
  rig.seal_batch();
  for (auto _ : state) {
    rig.receive_batch();
    state.PauseTiming();
    if (rig.drain() != kBatch) {
      state.SkipWithError("not every datagram reached its peer's queue");
      break;
    }
    rig.seal_batch();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kBatch));
}
BENCHMARK(BM_ReceivePath16);

// The same datagrams, sealed the same way.
std::vector<std::vector<std::uint8_t>> sealed_batch() {
  std::vector<std::vector<std::uint8_t>> out;
  std::vector<sifre::PacketSealer> sealers;
  for (std::size_t i = 0; i < kRxPeers; ++i)
    sealers.emplace_back(peer_key(i));
  const auto& plaintexts = peer_second().plaintexts;
  for (std::size_t j = 0; j < kBatch; ++j) {
    const auto& p = plaintexts[j / kRxPeers];
    out.push_back(sealers[j % kRxPeers].seal(common::Bytes(p.bytes.data(), p.length)));
  }
  return out;
}

// Magic as associated data, salt and counter as the nonce, as sealed packets are laid out.
bool raw_open(common::Bytes d, const sifre::Key& key, std::uint8_t* out) {
  unsigned long long n = 0;
  return crypto_aead_chacha20poly1305_ietf_decrypt(
             out, &n, nullptr, d.data() + sifre::kCiphertextOffset, d.size() - sifre::kCiphertextOffset,
             d.data(), sifre::kSealedMagic.size(), d.data() + sifre::kSaltOffset, key.data()) == 0;
}

// One raw AEAD open per datagram of the batch.
void BM_RawAeadOpen(benchmark::State& state) {
  const auto batch = sealed_batch();
  std::vector<sifre::Key> keys;
  for (std::size_t i = 0; i < kRxPeers; ++i)
    keys.push_back(peer_key(i));
  std::vector<std::uint8_t> out(wire::kMaxSealedSize);
  for (auto _ : state) {
    for (std::size_t j = 0; j < kBatch; ++j)
      benchmark::DoNotOptimize(raw_open(batch[j], keys[j % kRxPeers], out.data()));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kBatch));
}
BENCHMARK(BM_RawAeadOpen);

// For reading the receive path's figure: a bare socket read plus a raw open per datagram.
void BM_RawSocketReadAndOpen(benchmark::State& state) {
  const auto batch = sealed_batch();
  auto socket = platform::UdpSocket::bind_any_ipv4().value();
  socket.set_read_timeout(std::chrono::milliseconds(200));
  const platform::SocketAddress to =
      platform::Ipv4Endpoint{{127, 0, 0, 1}, std::get<platform::Ipv4Endpoint>(*socket.local_address()).port};
  auto sender = platform::UdpSocket::bind_any_ipv4().value();
  std::vector<sifre::Key> keys;
  for (std::size_t i = 0; i < kRxPeers; ++i)
    keys.push_back(peer_key(i));
  std::vector<std::uint8_t> buffer(2048), out(wire::kMaxSealedSize);
  auto send = [&] {
    for (const auto& d : batch)
      sender.send_to(d, to);
  };
  send();
  for (auto _ : state) {
    for (std::size_t j = 0; j < kBatch; ++j) {
      const auto r = socket.receive_from(buffer);
      benchmark::DoNotOptimize(
          raw_open(common::Bytes(buffer.data(), r.size), keys[j % kRxPeers], out.data()));
    }
    state.PauseTiming();
    send();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kBatch));
}
BENCHMARK(BM_RawSocketReadAndOpen);

// ---------------------------------------------------------------------------------------------
// Memory

// Allocations of this thread only: the engine's own threads are not counted.
template <typename F>
std::pair<std::size_t, std::size_t> allocated_by(F&& f) {
  const test::RealtimeCounts counts = test::count_realtime_violations(std::forward<F>(f));
  return {counts.bytes, counts.allocations};
}

// Bytes allocated on this thread by create_audio_endpoint and by adding 16 peers while it is live
// (each add builds the peer's player and packet queue).
void BM_EndpointMemory16(benchmark::State& state) {
  const auto rate = static_cast<std::uint32_t>(state.range(0));
  const auto block = static_cast<std::size_t>(state.range(1));
  for (auto _ : state) {
    auto engine = ag::StreamEngine::start(nullptr, ag::EngineSettings{}).value();
    auto sink = platform::UdpSocket::bind_any_ipv4().value();  // where the engine's pings go
    const platform::SocketAddress sink_address =
        platform::Ipv4Endpoint{{127, 0, 0, 1}, std::get<platform::Ipv4Endpoint>(*sink.local_address()).port};
    std::unique_ptr<ag::AudioEndpoint> endpoint;
    const auto [endpoint_bytes, endpoint_allocations] =
        allocated_by([&] { endpoint = engine->create_audio_endpoint(rate, block, kStereo).value(); });
    const auto [peer_bytes, peer_allocations] = allocated_by([&] {
      for (std::size_t i = 0; i < 16; ++i)
        engine->add_or_update_peer({"es" + std::to_string(i), sink_address, peer_public_key(i)});
    });
    std::vector<float> capture(block * kStereo), mix(block * kStereo);
    endpoint->process_block(capture.data(), capture.size(), mix.data(), mix.size(), kStereo, {}, false);
    if (endpoint->player_count() != 16) state.SkipWithError("the players did not arrive");
    const std::size_t total = endpoint_bytes + peer_bytes;
    state.counters["endpoint_bytes"] = static_cast<double>(endpoint_bytes);
    state.counters["per_peer_bytes"] = static_cast<double>(peer_bytes) / 16;
    state.counters["total_bytes"] = static_cast<double>(total);
    state.counters["allocations"] = static_cast<double>(endpoint_allocations + peer_allocations);
    std::printf(
        "memory endpoint_16_peers %u Hz block %zu: endpoint %zu bytes, 16 peers %zu bytes, total %zu bytes\n",
        rate, block, endpoint_bytes, peer_bytes, total);
    // The figure with a goal: a host that may hand the plug-in blocks of up to 1024 frames.
    if (block == 1024)
      std::printf("ratio endpoint_bytes_16_peers_mb %.2f goal 8\n", static_cast<double>(total) / 1e6);
    endpoint.reset();
    engine->collect_retired_players();
  }
}
BENCHMARK(BM_EndpointMemory16)
    ->Args({48000, 128})
    ->Args({44100, 512})
    ->Args({48000, 1024})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

const bool kGoals =
    bench::add_ratio_goal(
        {"block_process_16_peers_48k", "BM_BlockProcess48k/16", "BM_CodecFloor/16", 1.15}) &&
    bench::add_ratio_goal({"block_process_16_peers_44k", "BM_BlockProcess44k/16", "BM_CodecFloor/16", 1.3}) &&
    bench::add_ratio_goal(
        {"limiter_16_peers_48k", "BM_BlockProcess48k/16", "BM_BlockProcess48kUnlimited/16", 1.05}) &&
    bench::add_ratio_goal({"block_process_16_peers_aux_vs_none", "BM_BlockProcess48kAllBuses/16",
                           "BM_BlockProcess48k/16", 1.05}) &&
    bench::add_ratio_goal({"receive_datagram_16_peers", "BM_ReceivePath16", "BM_RawAeadOpen", 1.5});

}  // namespace
