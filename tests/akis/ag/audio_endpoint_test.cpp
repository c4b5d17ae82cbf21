#include "akis/ag/audio_endpoint.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <map>
#include <numbers>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "akis/ag/engine_state.hpp"
#include "akis/ag/mix_limiter.hpp"
#include "akis/ag/stream_engine.hpp"
#include "akis/gonderici/opus_encoder.hpp"
#include "akis/oynatici/opus_decoder.hpp"
#include "common/bytes.hpp"
#include "platform/udp_socket.hpp"
#include "sifre/identity.hpp"
#include "sifre/key_text.hpp"
#include "sifre/packet_sealer.hpp"
#include "support/realtime_probe.hpp"

namespace varnik::akis::ag {

using namespace wire;
namespace {

constexpr std::size_t kStereo = 2;
constexpr std::size_t kToneFrames = 400;       // 2 s of 5 ms frames, repeated as needed
constexpr std::uint64_t kFrameMicros = 5000;   // one 240-frame Opus frame at 48 kHz
constexpr std::uint64_t kNetworkDelay = 2000;  // capture end to arrival
constexpr float kSqrt2 = 1.41421356f;

// The endpoint's clock in the tests built from parts: the start time of the current block.
std::atomic<std::int64_t> g_block_start_us{0};
std::int64_t block_clock() noexcept {
  return g_block_start_us.load(std::memory_order_relaxed);
}

// The entry the receiver queues for an audio plaintext (arrival time left for the feeder).
ReceivedFrame to_received(common::Bytes plaintext) {
  const ParsedPlaintext parsed = parse_plaintext(plaintext);
  const auto* audio = std::get_if<AudioPlaintext>(&parsed);
  EXPECT_NE(audio, nullptr);
  ReceivedFrame f;
  if (audio != nullptr) fill_received_frame(f, *audio, 0);
  return f;
}

// Real audio plaintexts: a two-tone signal captured at 48 kHz and encoded by FrameSender, in frames
// of 240 samples (or 120, as in the lowest latency mode).
std::vector<gonderici::OutgoingFrame> make_tone_plaintexts(std::size_t frame_length) {
  gonderici::FrameSender sender(gonderici::create_opus_encoder(kStereo).value(), kStereo, 48000, 240);
  sender.set_frame_length(frame_length);
  gonderici::OutgoingFrameQueue queue;
  std::vector<float> block(frame_length * kStereo);
  std::vector<gonderici::OutgoingFrame> out;
  for (std::size_t f = 0; f < kToneFrames; ++f) {
    for (std::size_t i = 0; i < frame_length; ++i) {
      const double t = static_cast<double>(f * frame_length + i) / 48000.0;
      block[2 * i] = static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * 440 * t));
      block[2 * i + 1] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 660 * t));
    }
    sender.push(block.data(), block.size(), {}, queue);
    gonderici::OutgoingFrame frame;
    while (queue.try_pop(frame))
      out.push_back(frame);
  }
  return out;
}

const std::vector<gonderici::OutgoingFrame>& tone_plaintexts(std::size_t frame_length = 240) {
  static const auto frames = make_tone_plaintexts(240);
  static const auto short_frames = make_tone_plaintexts(120);
  return frame_length == 120 ? short_frames : frames;
}

const std::vector<ReceivedFrame>& tone_frames(std::size_t frame_length = 240) {
  const auto make = [](std::size_t length) {
    std::vector<ReceivedFrame> out;
    for (const auto& p : tone_plaintexts(length))
      out.push_back(to_received(common::Bytes(p.bytes.data(), p.length)));
    return out;
  };
  static const auto frames = make(240);
  static const auto short_frames = make(120);
  return frame_length == 120 ? short_frames : frames;
}

// One peer as the tests drive it: the producer ends of its queue and control words, and a twin
// player that is fed and rendered exactly like the endpoint's, so that its output is the audio the
// endpoint mixes before gain and pan.
struct TestPeer {
  Kimlik kimlik;
  std::shared_ptr<PeerPacketQueue> queue = std::make_shared<PeerPacketQueue>();
  std::shared_ptr<PeerControl> control = std::make_shared<PeerControl>();
  std::unique_ptr<oynatici::Player> twin;
  std::vector<float> twin_out;
  std::uint32_t next_sequence = 0;
};

// An endpoint built from parts, on the block clock above.
class Rig {
 public:
  Rig(const std::vector<std::string>& names, std::uint32_t rate = 48000, std::size_t max_block = 512)
      : rate_(rate), max_block_(max_block) {
    g_block_start_us = 0;
    AudioEndpointParts parts;
    for (const auto& name : names) {
      auto& p = peers_.emplace_back();
      p.kimlik = std::make_shared<const std::string>(name);
      kimliks_[name] = p.kimlik;
      p.twin = std::make_unique<oynatici::Player>(oynatici::create_opus_decoder().value(), rate, max_block);
      parts.players.push_back(create_peer_player(p.kimlik, p.queue, p.control, max_block, rate).value());
    }
    parts.sender = std::make_unique<gonderici::FrameSender>(gonderici::create_opus_encoder(kStereo).value(),
                                                            kStereo, rate, max_block);
    parts.changes = changes_;
    parts.retired = retired_;
    parts.outgoing = outgoing_;
    parts.sender_wake = std::make_shared<platform::Parker>();
    parts.alive = alive_;
    parts.latency_mode = latency_mode_;
    parts.clock = &block_clock;
    parts.start_us = 0;
    parts.max_block = max_block;
    parts.sample_rate = rate;
    endpoint_ = std::make_unique<AudioEndpoint>(std::move(parts));
  }

  AudioEndpoint& endpoint() { return *endpoint_; }
  TestPeer& peer(std::size_t i) { return peers_[i]; }
  PlayerChangeQueue& changes() { return *changes_; }
  RetiredPlayerQueue& retired() { return *retired_; }
  gonderici::OutgoingFrameQueue& outgoing() { return *outgoing_; }
  const std::vector<float>& mix() const { return mix_; }
  std::uint64_t frames_done() const { return frames_done_; }
  // Turns the peers' own outputs of these places on, for the blocks from now on; each reads
  // kUnwritten until a block writes it.
  void turn_buses_on(std::initializer_list<std::size_t> places) {
    for (std::size_t place : places) {
      bus_left_[place].assign(max_block_, kUnwritten);
      bus_right_[place].assign(max_block_, kUnwritten);
      buses_[place] = {bus_left_[place].data(), bus_right_[place].data()};
    }
  }
  const std::vector<float>& bus_left(std::size_t place) const { return bus_left_[place]; }
  const std::vector<float>& bus_right(std::size_t place) const { return bus_right_[place]; }
  static constexpr float kUnwritten = 7.0f;

  // A player for `key` with a queue and control words of its own, as the control side builds one.
  std::unique_ptr<PeerPlayer> make_player(const std::string& key) {
    auto kimlik = std::make_shared<const std::string>(key);
    kimliks_[key] = kimlik;
    return create_peer_player(std::move(kimlik), std::make_shared<PeerPacketQueue>(),
                              std::make_shared<PeerControl>(), max_block_, rate_)
        .value();
  }
  void add(std::unique_ptr<PeerPlayer> player) {
    PlayerChange change;
    change.add = std::move(player);
    ASSERT_TRUE(changes_->try_push_with([&](PlayerChange& slot) noexcept { slot = std::move(change); }));
  }
  // Removes the player last built for `key`, as the engine names it; a key never built names a
  // kimlik no player has.
  void remove(const std::string& key) {
    PlayerChange change;
    auto& kimlik = kimliks_[key];
    if (!kimlik) kimlik = std::make_shared<const std::string>(key);
    change.remove = kimlik_id(kimlik);
    ASSERT_TRUE(changes_->try_push_with([&](PlayerChange& slot) noexcept { slot = std::move(change); }));
  }

  // The peers' frames from now on: 240 samples (5 ms), or 120 (2.5 ms).
  void set_incoming_frame_length(std::size_t n) { incoming_frame_length_ = n; }
  // This rig's engine's latency mode, which its endpoint follows from the next block.
  void set_latency_mode(std::uint8_t mode) { latency_mode_->store(mode); }

  // Queues, for every peer, the frames that have arrived by `now_us`: frame s is captured during
  // [d s, d (s + 1)) with d the frame's duration and arrives 2 ms after that. Each frame carries its
  // own transport values.
  void feed(std::uint64_t now_us) {
    const auto& tone = tone_frames(incoming_frame_length_);
    const std::uint64_t frame_us = incoming_frame_length_ == 120 ? kFrameMicros / 2 : kFrameMicros;
    for (auto& p : peers_) {
      for (;;) {
        const std::uint32_t s = p.next_sequence;
        const std::uint64_t arrival = (s + 1) * frame_us + kNetworkDelay;
        if (arrival > now_us) break;
        ReceivedFrame f = tone[s % tone.size()];
        f.sequence = s;
        f.arrival_us = arrival;
        f.beat_position = 0.01 * s;
        f.tempo = 90.0f + static_cast<float>(s % 7);
        f.playing = static_cast<std::uint8_t>(s % 2);
        ASSERT_TRUE(p.queue->try_push(f));
        p.twin->on_packet(f.sequence, f.frame_length, common::Bytes(f.primary.data(), f.primary_length),
                          common::Bytes(f.redundant.data(), f.redundant_length), f.arrival_us);
        ++p.next_sequence;
      }
    }
  }

  // One host block of `frames`: feeds what arrived by the block's start, runs the block process at
  // that time, then renders each twin the way the endpoint renders its player.
  void block(std::size_t frames, bool send = true) {
    const auto now = static_cast<std::uint64_t>(frames_done_ * 1'000'000 / rate_);
    feed(now);
    g_block_start_us = static_cast<std::int64_t>(now);
    capture_.assign(frames * kStereo, 0.0f);
    for (std::size_t j = 0; j < frames; ++j) {
      const double t = static_cast<double>(frames_done_ + j) / rate_;
      capture_[2 * j] = capture_[2 * j + 1] =
          static_cast<float>(0.2 * std::sin(2 * std::numbers::pi * 300 * t));
    }
    mix_.assign(frames * kStereo, 0.0f);
    const bool any_bus = std::any_of(buses_.begin(), buses_.end(), [](const PeerBus& b) { return b.left; });
    endpoint_->process_block(capture_.data(), capture_.size(), mix_.data(), mix_.size(), kStereo, {}, send,
                             any_bus ? &buses_ : nullptr);
    const std::uint8_t mode = latency_mode_->load();
    for (auto& p : peers_) {
      p.twin_out.assign(frames * kStereo, 0.0f);
      p.twin->apply_latency_mode(mode);
      p.twin->render(p.twin_out.data(), p.twin_out.size(), kStereo, 1.0f, now);
    }
    frames_done_ += frames;
  }

  // Time passes without a block: the host did not call.
  void skip(std::size_t frames) { frames_done_ += frames; }

  void run(std::size_t total_frames, std::size_t block_frames) {
    for (std::size_t done = 0; done < total_frames; done += block_frames)
      block(block_frames);
  }

 private:
  std::uint32_t rate_;
  std::size_t max_block_;
  std::vector<TestPeer> peers_;
  std::shared_ptr<PlayerChangeQueue> changes_ = std::make_shared<PlayerChangeQueue>();
  std::shared_ptr<RetiredPlayerQueue> retired_ = std::make_shared<RetiredPlayerQueue>();
  std::map<std::string, Kimlik> kimliks_;  // the last built for each key: kept, so no address is reused
  std::shared_ptr<gonderici::OutgoingFrameQueue> outgoing_ =
      std::make_shared<gonderici::OutgoingFrameQueue>();
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<std::uint8_t>> latency_mode_ = std::make_shared<std::atomic<std::uint8_t>>(0);
  std::unique_ptr<AudioEndpoint> endpoint_;
  std::vector<float> capture_;
  std::vector<float> mix_;
  std::uint64_t frames_done_ = 0;
  PeerBuses buses_{};
  std::array<std::vector<float>, kMaxPlayers> bus_left_, bus_right_;
  std::size_t incoming_frame_length_ = 240;
};

std::vector<std::string> keys(std::size_t n, const char* prefix = "P") {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n; ++i)
    out.push_back(prefix + std::to_string(i));
  return out;
}

std::vector<std::string> player_keys(const AudioEndpoint& endpoint) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < endpoint.player_count(); ++i)
    out.push_back(*endpoint.player(i).kimlik);
  return out;
}

std::size_t outgoing_count(gonderici::OutgoingFrameQueue& queue) {
  std::size_t n = 0;
  while (queue.try_consume([](gonderici::OutgoingFrame&) noexcept {}))
    ++n;
  return n;
}

float max_abs(const std::vector<float>& v) {
  float m = 0.0f;
  for (float x : v)
    m = std::max(m, std::abs(x));
  return m;
}

// ---------------------------------------------------------------------------------------------
// Player changes

struct ChangeCase {
  const char* name;
  std::size_t initial;               // players P0, P1, ... built with the endpoint
  std::vector<std::string> changes;  // "+K": a new player for K; "-K": remove K
  std::vector<std::string> order;    // players after one block; "K#g" is the g-th player built for K
  std::vector<std::string> retired;  // the players that came back
};

std::vector<std::string> built_first(std::vector<std::string> names) {
  for (auto& n : names)
    n += "#0";
  return names;
}

TEST(AudioEndpointChanges, Table) {
  auto sixteen_after = built_first(keys(16));
  sixteen_after[3] = "P15#0";
  sixteen_after.back() = "P17#0";
  const ChangeCase cases[] = {
      {"an add for a new key appends", 2, {"+P2"}, {"P0#0", "P1#0", "P2#0"}, {}},
      {"an add for an existing key replaces in place", 3, {"+P1"}, {"P0#0", "P1#1", "P2#0"}, {"P1#0"}},
      {"a removal moves the last player into the gap", 4, {"-P1"}, {"P0#0", "P3#0", "P2#0"}, {"P1#0"}},
      {"a removal of an unknown key changes nothing and sends nothing back",
       3,
       {"-Q", "-P"},
       built_first(keys(3)),
       {}},
      {"a 17th player is refused", 16, {"+P16"}, built_first(keys(16)), {"P16#0"}},
      {"after a removal an add succeeds", 16, {"+P16", "-P3", "+P17"}, sixteen_after, {"P16#0", "P3#0"}},
      {"add, remove and add again in one block", 1, {"+P1", "-P1", "+P1"}, {"P0#0", "P1#1"}, {"P1#0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(keys(c.initial));
    std::map<const PeerPlayer*, std::string> label;
    std::map<std::string, int> built;
    for (std::size_t i = 0; i < rig.endpoint().player_count(); ++i) {
      const std::string& k = *rig.endpoint().player(i).kimlik;
      label[&rig.endpoint().player(i)] = k + "#" + std::to_string(built[k]++);
    }
    for (const auto& change : c.changes) {
      const std::string k = change.substr(1);
      if (change[0] == '+') {
        auto player = rig.make_player(k);
        label[player.get()] = k + "#" + std::to_string(built[k]++);
        rig.add(std::move(player));
      } else {
        rig.remove(k);
      }
    }
    rig.block(128);

    std::vector<std::string> order;
    for (std::size_t i = 0; i < rig.endpoint().player_count(); ++i)
      order.push_back(label[&rig.endpoint().player(i)]);
    EXPECT_EQ(order, c.order);
    std::vector<PlayerChange> back;  // kept until the end, so that no address is reused meanwhile
    PlayerChange entry;
    while (rig.retired().try_pop(entry))
      back.push_back(std::move(entry));
    std::vector<std::string> retired;
    for (const auto& b : back)
      retired.push_back(b.add ? label[b.add.get()] : "none");
    EXPECT_EQ(retired, c.retired);
  }
}

// Peers for an engine's tests: pings go to a socket nobody reads.
class EnginePeers {
 public:
  explicit EnginePeers(StreamEngine& engine) : engine_(engine) {}
  void add(const std::string& key) {
    const auto port = std::get<platform::Ipv4Endpoint>(*sink_.local_address()).port;
    // A key pair for each name: the engine takes one peer per key.
    auto& identity = identities_[key];
    if (!identity) identity = sifre::make_identity();
    engine_.add_or_update_peer({key, platform::Ipv4Endpoint{{127, 0, 0, 1}, port}, identity->public_key});
  }

 private:
  StreamEngine& engine_;
  std::map<std::string, std::optional<sifre::Identity>> identities_;
  platform::UdpSocket sink_ = platform::UdpSocket::bind_any_ipv4().value();
};

void run_block(AudioEndpoint& endpoint) {
  std::vector<float> capture(256), mix(256);
  endpoint.process_block(capture.data(), 256, mix.data(), 256, kStereo, {}, false);
}

// The same limit through the engine, while an endpoint is live: the table holds as many peers as
// are heard, a 17th is refused, and a place that comes free takes the next one.
TEST(AudioEndpointChanges, TheEngineHoldsAndHearsSixteenPeersAndRefusesMore) {
  auto engine = StreamEngine::start(nullptr, EngineSettings{}).value();
  auto endpoint = engine->create_audio_endpoint(48000, 128, kStereo).value();
  EnginePeers peers(*engine);
  for (const auto& k : keys(17))
    peers.add(k);
  run_block(*endpoint);
  EXPECT_EQ(player_keys(*endpoint), keys(16));
  EXPECT_EQ(engine->peer_status().size(), kMaxPeers);

  engine->remove_peer("P3");
  peers.add("Q");
  run_block(*endpoint);
  auto expected = keys(16);
  expected[3] = "P15";
  expected[15] = "Q";
  EXPECT_EQ(player_keys(*endpoint), expected);
  engine->collect_retired_players();
}

// Removals of keys nobody knows, and of peers beyond the first 16, send nothing to the audio thread:
// however many come while no block runs, the changes that follow still find room.
TEST(AudioEndpointChanges, RemovalsOfPeersWithoutAPlayerTakeNoPlaceInTheQueues) {
  auto engine = StreamEngine::start(nullptr, EngineSettings{}).value();
  auto endpoint = engine->create_audio_endpoint(48000, 128, kStereo).value();
  EnginePeers peers(*engine);
  for (const auto& k : keys(17))
    peers.add(k);
  run_block(*endpoint);
  for (std::size_t i = 0; i < 2 * kPlayerChangeQueueCapacity; ++i)
    engine->remove_peer("nobody" + std::to_string(i));
  engine->remove_peer("P16");  // the 17th, never heard
  engine->remove_peer("P3");
  peers.add("Q");
  run_block(*endpoint);
  auto expected = keys(16);
  expected[3] = "P15";
  expected[15] = "Q";
  EXPECT_EQ(player_keys(*endpoint), expected);
  engine->collect_retired_players();
}

// Two instances in one host: each engine's players buffer by its own latency mode, whatever the
// other is set to, and a later change reaches only its own players.
TEST(AudioEndpointChanges, EachEnginesPlayersFollowItsOwnLatencyMode) {
  auto first = StreamEngine::start(nullptr, EngineSettings{}).value();
  auto second = StreamEngine::start(nullptr, EngineSettings{}).value();
  auto first_endpoint = first->create_audio_endpoint(48000, 128, kStereo).value();
  auto second_endpoint = second->create_audio_endpoint(48000, 128, kStereo).value();
  EnginePeers first_peers(*first), second_peers(*second);
  first_peers.add("A");
  second_peers.add("B");
  first->set_latency_mode(1);
  second->set_latency_mode(2);
  run_block(*first_endpoint);
  run_block(*second_endpoint);
  ASSERT_EQ(first_endpoint->player_count(), 1u);
  ASSERT_EQ(second_endpoint->player_count(), 1u);
  EXPECT_EQ(first_endpoint->player(0).player.latency_mode(), 1);
  EXPECT_EQ(second_endpoint->player(0).player.latency_mode(), 2);

  EXPECT_EQ(second->set_latency_mode(0), 2);
  run_block(*first_endpoint);
  run_block(*second_endpoint);
  EXPECT_EQ(first_endpoint->player(0).player.latency_mode(), 1);
  EXPECT_EQ(second_endpoint->player(0).player.latency_mode(), 0);
  first->collect_retired_players();
  second->collect_retired_players();
}

// Peers added before an endpoint exists: the table takes 16, and the endpoint is built for them.
TEST(AudioEndpointChanges, AnEndpointIsBuiltForTheSixteenPeersOfTheTable) {
  auto engine = StreamEngine::start(nullptr, EngineSettings{}).value();
  EnginePeers peers(*engine);
  for (const auto& k : keys(17))
    peers.add(k);
  auto endpoint = engine->create_audio_endpoint(48000, 128, kStereo).value();
  run_block(*endpoint);
  EXPECT_EQ(player_keys(*endpoint), keys(16));
  auto& shared = engine->shared();
  auto guard = shared.peer_lock.lock();
  ASSERT_EQ(shared.peers.size(), kMaxPeers);
  for (const auto& p : shared.peers)
    EXPECT_TRUE(p.packet_queue) << *p.kimlik;
}

// Removed and at once added again (another page's message between the two steps): the removal is
// queued first, so the new player stays.
TEST(AudioEndpointChanges, APeerRemovedAndAddedAgainAtOnceKeepsItsPlayer) {
  std::function<void()> after_removal;
  EngineSettings settings;
  settings.test_hook = [&](EngineHookPoint point) {
    if (point == EngineHookPoint::PeerRemoved && after_removal) std::exchange(after_removal, nullptr)();
  };
  auto engine = StreamEngine::start(nullptr, settings).value();
  EnginePeers peers(*engine);
  auto endpoint = engine->create_audio_endpoint(48000, 128, kStereo).value();
  peers.add("A");
  run_block(*endpoint);
  after_removal = [&] { peers.add("A"); };
  engine->remove_peer("A");
  run_block(*endpoint);
  EXPECT_EQ(player_keys(*endpoint), std::vector<std::string>{"A"});
  engine->collect_retired_players();
}

// ---------------------------------------------------------------------------------------------
// Capture and peers' packets

TEST(AudioEndpointSend, PacketsAreConsumedAndMixedWhetherOrNotTheCaptureIsSent) {
  for (const bool send : {false, true}) {
    SCOPED_TRACE(send ? "send on" : "send off");
    Rig rig({"A"});
    std::size_t sent = 0;
    float loudest = 0.0f;
    for (int b = 0; b < 200; ++b) {
      rig.block(128, send);
      EXPECT_EQ(rig.peer(0).queue->size_approx(), 0u);
      for (std::size_t i = 0; i < rig.mix().size(); ++i)
        ASSERT_NEAR(rig.mix()[i], rig.peer(0).twin_out[i], 1e-5f) << "block " << b << " sample " << i;
      loudest = std::max(loudest, max_abs(rig.mix()));
      sent += outgoing_count(rig.outgoing());
    }
    const auto& player = rig.endpoint().player(0);
    EXPECT_EQ(player.player.counters().received, rig.peer(0).next_sequence);
    EXPECT_EQ(player.player.counters().concealed, 0u);
    EXPECT_GT(loudest, 0.2f);
    // The last frame's transport reached the peer's control words.
    const std::uint32_t last = rig.peer(0).next_sequence - 1;
    EXPECT_EQ(rig.peer(0).control->sender_beat_position.load(), 0.01 * last);
    EXPECT_EQ(rig.peer(0).control->sender_tempo.load(), 90.0f + static_cast<float>(last % 7));
    EXPECT_EQ(rig.peer(0).control->sender_playing.load(), last % 2);
    // 200 blocks of 128 frames hold 106 whole 5 ms frames.
    EXPECT_EQ(sent, send ? 106u : 0u);
  }
}

struct InteropCase {
  std::uint8_t mode;            // ours: the frames we send follow it
  std::size_t incoming_length;  // the peer's frames
  std::uint16_t sent_length;    // ours
};

// A peer that sends 5 ms frames (as every sender but one in the lowest latency mode does) and one
// that sends 2.5 ms frames are heard alike whatever our own mode; what we send follows our mode.
TEST(AudioEndpointSend, FramesOfEitherLengthAreHeardAndWhatIsSentFollowsTheMode) {
  for (const InteropCase c : {InteropCase{0, 240, 240}, InteropCase{0, 120, 240}, InteropCase{1, 240, 120},
                              InteropCase{1, 120, 120}, InteropCase{2, 120, 240}}) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + ", peer's frames of " +
                 std::to_string(c.incoming_length));
    Rig rig({"A"});
    rig.set_latency_mode(c.mode);
    rig.set_incoming_frame_length(c.incoming_length);
    std::size_t sent = 0;
    float loudest = 0.0f;
    for (int b = 0; b < 300; ++b) {
      rig.block(128);
      for (std::size_t i = 0; i < rig.mix().size(); ++i)
        ASSERT_NEAR(rig.mix()[i], rig.peer(0).twin_out[i], 1e-5f) << "block " << b << " sample " << i;
      loudest = std::max(loudest, max_abs(rig.mix()));
      gonderici::OutgoingFrame frame;
      while (rig.outgoing().try_pop(frame)) {
        const ParsedPlaintext parsed = parse_plaintext(common::Bytes(frame.bytes.data(), frame.length));
        const auto* audio = std::get_if<AudioPlaintext>(&parsed);
        ASSERT_NE(audio, nullptr);
        ASSERT_EQ(audio->header.frame_length, c.sent_length);
        ASSERT_EQ(audio->header.sequence, sent);
        ++sent;
      }
    }
    const auto& counters = rig.endpoint().player(0).player.counters();
    EXPECT_EQ(counters.received, rig.peer(0).next_sequence);
    EXPECT_EQ(counters.concealed, 0u);
    EXPECT_EQ(counters.underruns, 0u);
    EXPECT_GT(loudest, 0.2f);
    EXPECT_EQ(sent, 300u * 128 / c.sent_length);
  }
}

// A block that starts more than 1 ms after the previous one's length is a stall of this host: the
// frames that arrived meanwhile are not measured as the network's jitter. Blocks of changing sizes
// on time are no stall.
TEST(AudioEndpointMix, ABlockThatStartsLateMarksWhatArrivedMeanwhileAsHeldUpHere) {
  struct Case {
    const char* name;
    std::size_t gap;  // frames without a block
    std::vector<std::size_t> sizes;
    bool stalled;
  } cases[] = {
      {"on time", 0, {128}, false},
      {"sizes that change", 0, {512, 64, 256, 32}, false},
      {"a late block", 48 * 20, {128}, true},
      {"within a millisecond", 40, {128}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig({"A"});
    for (int b = 0; b < 200; ++b)
      rig.block(c.sizes[static_cast<std::size_t>(b) % c.sizes.size()]);
    EXPECT_EQ(rig.endpoint().player(0).player.counters().stalled, 0u);
    rig.skip(c.gap);
    rig.block(128);
    const auto stalled = rig.endpoint().player(0).player.counters().stalled;
    if (c.stalled) {
      EXPECT_GT(stalled, 0u);
    } else {
      EXPECT_EQ(stalled, 0u);
    }
  }
}

TEST(AudioEndpointSend, WithoutPlayersNothingIsEncodedAndTheFirstPeerGetsSequenceZero) {
  Rig rig({});
  for (int b = 0; b < 100; ++b)
    rig.block(128, /*send=*/true);
  EXPECT_EQ(outgoing_count(rig.outgoing()), 0u);

  rig.add(rig.make_player("A"));
  rig.block(240, true);
  gonderici::OutgoingFrame first;
  ASSERT_TRUE(rig.outgoing().try_pop(first));
  const ParsedPlaintext parsed = parse_plaintext(common::Bytes(first.bytes.data(), first.length));
  ASSERT_TRUE(std::holds_alternative<AudioPlaintext>(parsed));
  EXPECT_EQ(std::get<AudioPlaintext>(parsed).header.sequence, 0u);
  EXPECT_EQ(outgoing_count(rig.outgoing()), 0u);
}

// ---------------------------------------------------------------------------------------------
// Gain and pan

// A gain target that jumps from 0 to 1 is followed by a one-pole of 500 frames: 1 - 1/e after
// about 500 frames, seen both in the smoothed value and in the mixed samples.
TEST(AudioEndpointMix, AGainJumpFromZeroToOneReaches063AfterAbout500Frames) {
  Rig rig({"A"}, 48000, 128);
  rig.peer(0).control->gain = 0.0f;
  rig.run(48000, 128);  // playing, and the smoothed gain settled at 0
  ASSERT_LT(rig.endpoint().player(0).smoothed_gain, 1e-9f);
  ASSERT_TRUE(rig.endpoint().player(0).player.playing());

  rig.peer(0).control->gain = 1.0f;
  std::size_t crossed = 0;
  float at_500 = 0.0f;
  for (std::size_t n = 1; n <= 800; ++n) {
    rig.block(1);
    const float g = rig.endpoint().player(0).smoothed_gain;
    const float l = rig.peer(0).twin_out[0];
    if (std::abs(l) > 0.02f) {
      EXPECT_NEAR(rig.mix()[0] / l, g, 1e-4f) << "frame " << n;
    }
    if (crossed == 0 && g >= 0.63f) crossed = n;
    if (n == 500) at_500 = g;
  }
  EXPECT_NEAR(at_500, 1.0f - std::exp(-1.0f), 0.003f);
  EXPECT_GE(crossed, 490u);
  EXPECT_LE(crossed, 505u);
}

// Every initialise rebuilds the players; one for a muted, panned peer starts where that peer is
// set, not at full level and centre, and so makes no blip on its first block.
TEST(AudioEndpointMix, ANewPlayerStartsAtItsPeersGainAndPan) {
  for (const auto& [gain, pan] : {std::pair{0.0f, -1.0f}, std::pair{2.5f, 0.5f}, std::pair{1.0f, 0.0f}}) {
    auto control = std::make_shared<PeerControl>();
    control->gain = gain;
    control->pan = pan;
    const auto player = create_peer_player(std::make_shared<const std::string>("A"),
                                           std::make_shared<PeerPacketQueue>(), control, 128, 48000)
                            .value();
    EXPECT_EQ(player->smoothed_gain, gain);
    EXPECT_EQ(player->smoothed_pan, pan);
  }
}

struct PanCase {
  float pan;
  float gain;
  float left;   // mix left / rendered left
  float right;  // mix right / rendered right
};

TEST(AudioEndpointMix, PanLaw) {
  const PanCase cases[] = {
      {-1.0f, 1.0f, kSqrt2, 0.0f},
      {-1.0f, 0.5f, 0.5f * kSqrt2, 0.0f},
      {0.0f, 1.0f, 1.0f, 1.0f},
      {0.0f, 0.5f, 0.5f, 0.5f},
      {1.0f, 0.5f, 0.0f, 0.5f * kSqrt2},
      {0.5f, 2.0f, 2.0f * kSqrt2 * std::cos(0.375f * std::numbers::pi_v<float>),
       2.0f * kSqrt2 * std::sin(0.375f * std::numbers::pi_v<float>)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "pan " << c.pan << " gain " << c.gain);
    Rig rig({"A"}, 48000, 128);
    rig.peer(0).control->gain = c.gain;
    rig.peer(0).control->pan = c.pan;
    rig.run(48000, 128);  // smoothing settled
    rig.block(128);
    const auto& rendered = rig.peer(0).twin_out;
    const float scale = max_abs(rendered);
    ASSERT_GT(scale, 0.1f);
    for (std::size_t j = 0; j < 128; ++j) {
      // Settled on the targets themselves: only rounding apart.
      EXPECT_NEAR(rig.mix()[2 * j], c.left * rendered[2 * j], 2e-6f * scale) << "frame " << j;
      EXPECT_NEAR(rig.mix()[2 * j + 1], c.right * rendered[2 * j + 1], 2e-6f * scale) << "frame " << j;
    }
  }
}

struct SettleCase {
  float gain;
  float pan;
};

// The one-pole stalls a few hundred ulps short of most targets in single precision; the smoothing
// takes the target there, so every peer settles exactly, whatever its target (from gain 1, centre).
TEST(AudioEndpointMix, GainAndPanSettleExactlyOnTheirTargets) {
  const SettleCase cases[] = {{0.5f, -0.8f}, {2.5f, 1.0f},  {0.0f, -1.0f},
                              {0.7f, 0.4f},  {1.3f, -0.2f}, {1.0f, 0.0f}};
  std::vector<std::string> names;
  for (std::size_t i = 0; i < std::size(cases); ++i)
    names.push_back("P" + std::to_string(i));
  Rig rig(names, 48000, 128);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    rig.peer(i).control->gain = cases[i].gain;
    rig.peer(i).control->pan = cases[i].pan;
  }
  rig.run(48000, 128);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(rig.endpoint().player(i).smoothed_gain, cases[i].gain) << "case " << i;
    EXPECT_EQ(rig.endpoint().player(i).smoothed_pan, cases[i].pan) << "case " << i;
  }
}

// A player that moves to another mixing place (its neighbour removed) is mixed with its own pan.
TEST(AudioEndpointMix, APlayerMovedToAnotherPlaceKeepsItsPan) {
  Rig rig({"A", "B"}, 48000, 128);
  rig.peer(0).control->pan = -1.0f;
  rig.peer(1).control->pan = 1.0f;
  rig.run(48000, 128);
  rig.remove("A");
  rig.block(128);
  ASSERT_EQ(player_keys(rig.endpoint()), std::vector<std::string>{"B"});
  const auto& rendered = rig.peer(1).twin_out;
  const float scale = max_abs(rendered);
  ASSERT_GT(scale, 0.1f);
  for (std::size_t j = 0; j < 128; ++j) {
    EXPECT_NEAR(rig.mix()[2 * j], 0.0f, 2e-6f * scale) << "frame " << j;
    EXPECT_NEAR(rig.mix()[2 * j + 1], kSqrt2 * rendered[2 * j + 1], 2e-6f * scale) << "frame " << j;
  }
}

// ---------------------------------------------------------------------------------------------
// The peers' own outputs

// Each peer's own output holds it as it went into the mix: after its gain and pan, before the master
// level and the limiter; a place nobody holds is silent, and the mix is the same as without outputs.
// A peer moved to another place plays there from the next block on.
TEST(AudioEndpointBuses, EachPeerOnItsOwnOutputBeforeMasterAndLimiter) {
  Rig with({"A", "B"}, 48000, 128), without({"A", "B"}, 48000, 128);
  for (Rig* rig : {&with, &without}) {
    rig->peer(0).control->place = 2;
    rig->peer(0).control->pan = -1.0f;
    rig->peer(0).control->gain = 2.5f;
    rig->peer(1).control->place = 5;
    rig->peer(1).control->pan = 0.5f;
    rig->endpoint().mix_control().master_gain = 2.0f;
  }
  with.turn_buses_on({2, 5, 9});
  const float b_left = kSqrt2 * std::cos(0.375f * std::numbers::pi_v<float>);
  const float b_right = kSqrt2 * std::sin(0.375f * std::numbers::pi_v<float>);
  for (std::size_t n = 0; n < 400; ++n) {
    with.block(128);
    without.block(128);
    ASSERT_EQ(with.mix(), without.mix()) << "block " << n;
  }
  ASSERT_GT(take_mix_reading(with.endpoint().mix_control()).reduction_db, 0.0f) << "the limiter worked";
  const auto& a = with.peer(0).twin_out;
  const auto& b = with.peer(1).twin_out;
  const float scale = std::max(max_abs(a), max_abs(b));
  ASSERT_GT(scale, 0.1f);
  for (std::size_t j = 0; j < 128; ++j) {
    EXPECT_NEAR(with.bus_left(2)[j], 2.5f * kSqrt2 * a[2 * j], 1e-5f * scale) << "frame " << j;
    EXPECT_EQ(with.bus_right(2)[j], 0.0f) << "frame " << j;
    EXPECT_NEAR(with.bus_left(5)[j], b_left * b[2 * j], 2e-6f * scale) << "frame " << j;
    EXPECT_NEAR(with.bus_right(5)[j], b_right * b[2 * j + 1], 2e-6f * scale) << "frame " << j;
    EXPECT_EQ(with.bus_left(9)[j], 0.0f) << "frame " << j;
    EXPECT_EQ(with.bus_right(9)[j], 0.0f) << "frame " << j;
  }
  EXPECT_GT(max_abs(with.bus_left(2)), 1.0f) << "past what the limiter lets through the mix";

  with.peer(1).control->place = 9;
  with.block(128);
  EXPECT_EQ(max_abs(with.bus_left(5)), 0.0f);
  EXPECT_GT(max_abs(with.bus_right(9)), 0.1f);
}

// Every output that is on is written whole, silence where no peer plays; a place beyond the
// outputs (never given by the engine) writes nowhere.
TEST(AudioEndpointBuses, OutputsThatAreOnAreWrittenWholeAndABadPlaceWritesNowhere) {
  Rig rig({"A", "B"}, 48000, 128);
  rig.peer(0).control->place = 3;
  rig.peer(1).control->place = 200;
  rig.turn_buses_on({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
  rig.run(48000, 128);
  EXPECT_GT(max_abs(rig.mix()), 0.1f);
  for (std::size_t place = 0; place < kMaxPlayers; ++place) {
    const float loudest = std::max(max_abs(rig.bus_left(place)), max_abs(rig.bus_right(place)));
    if (place == 3) {
      EXPECT_GT(loudest, 0.1f);
    } else {
      EXPECT_EQ(loudest, 0.0f) << "place " << place;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Master level and limiter

struct LimitCase {
  const char* name;
  std::size_t peers;  // all playing the same tone, centred, in phase
  float gain;         // each peer's
  float master;       // linear
  bool limited;       // true: kept under the ceiling (and past full scale without the limiter);
                      // false: played exactly as without the limiter
};

// Each case plays one rig with the limiter and a twin rig without it, on the same feed. The peers'
// own meters are the same in both: master and limiter act on the mix alone.
TEST(AudioEndpointMix, SixteenFullScalePeersStayUnderTheCeilingWhileAQuietPeerPassesUnchanged) {
  const LimitCase cases[] = {
      {"16 peers at full scale", 16, 2.5f, 1.0f, true},
      {"one quiet peer", 1, 1.0f, 1.0f, false},
      {"one quiet peer at +12 dB", 1, 1.0f, 3.9810717f, true},
      {"16 quiet peers at -24 dB", 16, 1.0f, 0.0630957f, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig limited(keys(c.peers), 48000, 128), open(keys(c.peers), 48000, 128);
    open.endpoint().mix_control().limiter_on = false;
    for (Rig* rig : {&limited, &open}) {
      rig->endpoint().mix_control().master_gain = c.master;
      for (std::size_t i = 0; i < c.peers; ++i)
        rig->peer(i).control->gain = c.gain;
      rig->run(48000, 128);  // playing, the master level settled, the limiter let go of the start
      take_mix_reading(rig->endpoint().mix_control());
    }
    ASSERT_TRUE(limited.endpoint().player(0).player.playing());
    float limited_peak = 0.0f, open_peak = 0.0f;
    for (std::size_t n = 0; n < 375; ++n) {  // a second
      limited.block(128);
      open.block(128);
      limited_peak = std::max(limited_peak, max_abs(limited.mix()));
      open_peak = std::max(open_peak, max_abs(open.mix()));
      if (!c.limited) {
        ASSERT_EQ(limited.mix(), open.mix()) << "block " << n;
      }
    }
    for (std::size_t i = 0; i < c.peers; ++i)
      EXPECT_EQ(limited.peer(i).control->peak.load(), open.peer(i).control->peak.load()) << "peer " << i;

    const MixReading with = take_mix_reading(limited.endpoint().mix_control());
    const MixReading without = take_mix_reading(open.endpoint().mix_control());
    EXPECT_EQ(with.peak, limited_peak);
    EXPECT_EQ(without.peak, open_peak);
    EXPECT_EQ(without.reduction_db, 0.0f);
    EXPECT_EQ(without.clipped, open_peak >= 1.0f);
    EXPECT_FALSE(with.clipped);
    if (c.limited) {
      EXPECT_LE(limited_peak, kLimiterCeiling);
      EXPECT_GT(limited_peak, 0.9f * kLimiterCeiling);
      EXPECT_GT(open_peak, 1.0f);
      // What the limiter took off the loudest peak, at the least.
      EXPECT_GE(with.reduction_db, 20.0f * std::log10(open_peak / kLimiterCeiling) - 0.01f);
    } else {
      EXPECT_EQ(with.reduction_db, 0.0f);
      EXPECT_GT(limited_peak, 0.3f);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Levels and statistics

struct PublicationCase {
  std::uint32_t rate;
  std::size_t block;
  std::size_t peak_period;        // frames between peak publications
  std::size_t statistics_period;  // frames between statistics publications
};

// Sentinels in the control words show exactly when the block process writes them. The published
// peak is that of the rendered audio over the frames since the last one, each block's times the
// larger of the smoothed gain's ends in it (the gain here still moves from 1 to its target at first),
// before pan.
TEST(AudioEndpointPublication, PeakAndStatisticsPeriods) {
  const PublicationCase cases[] = {
      {44100, 147, 2205, 4410},
      {44100, 441, 2205, 4410},
      {44100, 128, 2304, 4480},  // the window restarts from 0 at the block that reaches 2205
      {48000, 240, 2400, 4800},
  };
  constexpr float kPeakSentinel = -1.0f;
  constexpr float kDelaySentinel = -1.0f;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, blocks of " << c.block);
    Rig rig({"A"}, c.rate, 512);
    PeerControl& control = *rig.peer(0).control;
    control.gain = 0.25f;
    control.pan = -0.7f;
    control.peak = kPeakSentinel;
    control.delay_ms = kDelaySentinel;
    float window_peak = 0.0f;
    std::size_t peaks = 0, statistics = 0;
    while (rig.frames_done() < 3 * c.statistics_period) {
      const float gain_before = rig.endpoint().player(0).smoothed_gain;
      rig.block(c.block);
      const float gain = std::max(gain_before, rig.endpoint().player(0).smoothed_gain);
      window_peak = std::max(window_peak, max_abs(rig.peer(0).twin_out) * gain);
      const std::uint64_t done = rig.frames_done();
      const bool peak_due = done % c.peak_period == 0;
      const bool statistics_due = done % c.statistics_period == 0;
      ASSERT_EQ(control.peak.load() != kPeakSentinel, peak_due) << "after " << done << " frames";
      ASSERT_EQ(control.delay_ms.load() != kDelaySentinel, statistics_due) << "after " << done << " frames";
      if (peak_due) {
        EXPECT_EQ(control.peak.load(), window_peak);
        if (peaks > 0) {
          EXPECT_GT(window_peak, 0.3f * 0.25f);  // playing by then
        }
        ++peaks;
        window_peak = 0.0f;
        control.peak = kPeakSentinel;
      }
      if (statistics_due) {
        const auto& twin = *rig.peer(0).twin;
        EXPECT_EQ(control.received.load(), twin.counters().received);
        EXPECT_EQ(control.lost.load(), twin.counters().lost);
        EXPECT_EQ(control.concealed.load(), twin.counters().concealed);
        EXPECT_EQ(control.underruns.load(), twin.counters().underruns);
        EXPECT_EQ(control.delay_ms.load(), twin.buffer_level_ms());
        EXPECT_EQ(control.jitter_ms.load(), twin.jitter_ms());
        EXPECT_GT(control.received.load(), 0u);
        ++statistics;
        control.delay_ms = kDelaySentinel;
      }
    }
    EXPECT_EQ(peaks, 3 * c.statistics_period / c.peak_period);
    EXPECT_EQ(statistics, 3u);
  }
}

struct MeterCase {
  float gain;
  float pan;
};

// What the peer meters show is the peer as the musician set it: a muted peer reads silence, one at
// half gain half its level, wherever it is panned.
TEST(AudioEndpointPublication, ThePeakIsTakenAfterTheGainAndBeforeThePan) {
  const MeterCase cases[] = {{0.0f, 0.0f}, {0.5f, 0.0f}, {0.5f, -1.0f}, {1.0f, 0.7f}, {2.0f, 0.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "gain " << c.gain << " pan " << c.pan);
    Rig rig({"A"}, 48000, 240);
    PeerControl& control = *rig.peer(0).control;
    control.gain = c.gain;
    control.pan = c.pan;
    rig.run(48000, 240);  // playing, gain and pan settled, a peak window just ended
    ASSERT_EQ(rig.endpoint().player(0).smoothed_gain, c.gain);
    float rendered = 0.0f;
    for (int i = 0; i < 10; ++i) {  // one window of 2400 frames
      rig.block(240);
      rendered = std::max(rendered, max_abs(rig.peer(0).twin_out));
    }
    ASSERT_GT(rendered, 0.3f);
    EXPECT_FLOAT_EQ(control.peak.load(), c.gain * rendered);
  }
}

// ---------------------------------------------------------------------------------------------
// Real-time safety

// A remote peer on loopback: its own socket and key, sending real audio plaintexts to the engine.
struct RemotePeer {
  std::string kimlik;
  platform::UdpSocket socket;
  platform::SocketAddress address;
  sifre::Key key;
  sifre::PacketSealer sealer;
  std::uint32_t sequence = 0;
};

// The block process runs on its own thread for thousands of blocks while a control thread adds,
// replaces, re-addresses and removes peers through the engine (past 16 at times), moves the master
// level, switches the limiter and reads the mix meter, and the engine's receiver feeds the players
// from loopback peers. The audio thread must never allocate or lock.
TEST(AudioEndpointRealtime, NeverAllocatesNorLocksWhilePeersJoinAndLeave) {
  constexpr std::size_t kStable = 13;  // with the churning ones present, 17 peers at times
  constexpr std::size_t kChurning = 8;
  constexpr std::size_t kMinBlocks = 4000;
  constexpr std::size_t kMaxBlocks = 400'000;  // only a guard against a hang

  auto engine = StreamEngine::start(nullptr, EngineSettings{}).value();
  auto endpoint = engine->create_audio_endpoint(48000, 128, kStereo).value();
  const platform::SocketAddress engine_address = platform::Ipv4Endpoint{{127, 0, 0, 1}, engine->local_port()};

  std::vector<RemotePeer> remotes;
  for (std::size_t i = 0; i < kStable + kChurning; ++i) {
    auto socket = platform::UdpSocket::bind_any_ipv4().value();
    const auto port = std::get<platform::Ipv4Endpoint>(*socket.local_address()).port;
    // Each with a key pair of its own, sealing for the engine under the pair's key.
    const sifre::Identity identity = *sifre::make_identity();
    const sifre::PairKeys keys = *sifre::pair_keys(identity, *sifre::key_from_text(engine->local_key_text()));
    remotes.push_back({(i < kStable ? "stable" : "churn") + std::to_string(i), std::move(socket),
                       platform::Ipv4Endpoint{{127, 0, 0, 1}, port}, identity.public_key,
                       sifre::PacketSealer(keys.transmit)});
  }
  auto as_peer = [&](const RemotePeer& r) { return PeerSpec{r.kimlik, r.address, r.key}; };

  // Encoded before the threads start: made by the feeder, they took longer under Wine than the whole
  // run, which then ended before anything was sent.
  // Half of the peers send 2.5 ms frames.
  const auto& tone = tone_plaintexts();
  const auto& short_tone = tone_plaintexts(120);
  std::atomic<bool> stop_feeding{false};
  std::thread feeder([&] {
    std::vector<std::uint8_t> plaintext;
    while (!stop_feeding.load()) {
      for (std::size_t i = 0; i < remotes.size(); ++i) {
        auto& r = remotes[i];
        const auto& frames = i % 2 == 0 ? tone : short_tone;
        const auto& frame = frames[r.sequence % frames.size()];
        plaintext.assign(frame.bytes.begin(), frame.bytes.begin() + frame.length);
        common::store_le(plaintext.data() + kAudioSequenceOffset, r.sequence++);
        r.socket.send_to(r.sealer.seal(plaintext), engine_address);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });

  std::atomic<std::size_t> blocks{0};
  std::atomic<bool> control_done{false};
  test::RealtimeCounts total;
  std::size_t count_changes = 0, most_players = 0, fewest_players = kMaxPlayers;
  std::uint64_t most_received = 0;
  std::thread audio([&] {
    std::vector<float> capture(2 * 128), mix(2 * 128);
    // Every other block with every peer's own output on.
    std::vector<float> bus_samples(2 * kMaxPlayers * 128);
    PeerBuses buses;
    for (std::size_t b = 0; b < kMaxPlayers; ++b)
      buses[b] = {&bus_samples[2 * b * 128], &bus_samples[(2 * b + 1) * 128]};
    for (std::size_t i = 0; i < capture.size(); ++i)
      capture[i] = 0.1f * std::sin(0.05f * static_cast<float>(i));
    std::size_t previous = endpoint->player_count();
    // On until the control steps are done and the receiver has fed a player.
    while (blocks.load() < kMaxBlocks &&
           (blocks.load() < kMinBlocks || !control_done.load() || most_received == 0)) {
      std::fill(mix.begin(), mix.end(), 0.0f);
      test::start_realtime_probe();
      endpoint->process_block(capture.data(), capture.size(), mix.data(), mix.size(), kStereo, {}, true,
                              blocks.load() % 2 == 0 ? &buses : nullptr);
      const auto counts = test::stop_realtime_probe();
      total.allocations += counts.allocations;
      total.frees += counts.frees;
      total.unmaps += counts.unmaps;
      total.locks += counts.locks;
      const std::size_t n = endpoint->player_count();
      count_changes += n != previous ? 1 : 0;
      previous = n;
      most_players = std::max(most_players, n);
      fewest_players = std::min(fewest_players, n);
      for (std::size_t i = 0; i < n; ++i)
        most_received = std::max(most_received, endpoint->player(i).player.counters().received);
      blocks.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });

  // Each control step waits for two blocks, so that every change lands in a block of its own.
  auto settle = [&] {
    const std::size_t at = blocks.load();
    while (blocks.load() < at + 2 && blocks.load() < kMaxBlocks)
      std::this_thread::sleep_for(std::chrono::microseconds(100));
  };
  for (std::size_t i = 0; i < kStable; ++i) {
    engine->add_or_update_peer(as_peer(remotes[i]));
    settle();
  }
  // Every latency mode in turn, each with the frames it sends.
  for (std::size_t cycle = 0; cycle < 40; ++cycle) {
    engine->set_latency_mode(static_cast<std::uint8_t>(cycle % 3));
    const auto& joining = remotes[kStable + cycle % kChurning];
    const auto& leaving = remotes[kStable + (cycle + 5) % kChurning];
    engine->add_or_update_peer(as_peer(joining));
    settle();
    engine->set_output(joining.kimlik, 0.5f + 0.1f * static_cast<float>(cycle % 5), -0.5f);
    engine->move_peer(joining.kimlik, static_cast<std::uint8_t>(cycle % kMaxPlayers));
    // Loud enough at +12 dB for the limiter to work; off now and then while it does.
    engine->set_mix_level(cycle % 3 == 0 ? -6.0f : 12.0f);
    engine->set_limiter(cycle % 4 != 3);
    engine->take_mix_reading();
    engine->remove_peer(leaving.kimlik);
    settle();
    if (cycle % 10 == 9) {
      engine->set_peers({});  // everyone leaves, the stable peers come back
      settle();
      for (std::size_t i = 0; i < kStable; ++i)
        engine->add_or_update_peer(as_peer(remotes[i]));
      settle();
    }
    engine->peer_status();
  }
  control_done = true;
  audio.join();
  stop_feeding = true;
  feeder.join();

  EXPECT_LT(blocks.load(), kMaxBlocks);
  EXPECT_GE(blocks.load(), kMinBlocks);
  EXPECT_EQ(total.allocations, 0u);
  EXPECT_EQ(total.frees, 0u);
  EXPECT_EQ(total.unmaps, 0u);
  EXPECT_EQ(total.locks, 0u);
  EXPECT_GE(count_changes, 40u);
  EXPECT_EQ(fewest_players, 0u);
  EXPECT_EQ(most_players, kMaxPlayers);
  // The receiver really fed the players (few datagrams arrive during the run under an emulator).
  EXPECT_GT(most_received, 0u);
  endpoint.reset();
  engine->collect_retired_players();
}

}  // namespace
}  // namespace varnik::akis::ag
