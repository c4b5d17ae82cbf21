#include "shell/varnik_vst.hpp"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include <cmath>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "sifre/key_text.hpp"
#include "support/net/engine_fixture.hpp"
#include "support/net/fake_peer.hpp"
#include "support/process_log.hpp"
#include "support/realtime_probe.hpp"
#include "support/ws/ws_client.hpp"

namespace varnik::shell {
namespace {

class VarnikVstTest : public ::testing::Test {
 protected:
  std::vector<std::string> log_lines_containing(const std::string& text) const {
    std::vector<std::string> out;
    for (const auto& line : log_.lines()) {
      if (line.find(text) != std::string::npos) out.push_back(line);
    }
    return out;
  }

  // Runs `blocks` blocks of `frames` stereo frames through `p` with a sine input. Allocates
  // nothing itself after its first call.
  void run(VarnikVst& p, int blocks, std::size_t frames, const vst::AuxOutputs& aux = {}) {
    l_.resize(frames), r_.resize(frames);
    auto& l = l_;
    auto& r = r_;
    float* channels[2] = {l.data(), r.data()};
    for (int b = 0; b < blocks; ++b) {
      for (std::size_t i = 0; i < frames; ++i)
        l[i] = r[i] = 0.3f * std::sin(0.05f * static_cast<float>(i));
      p.process(channels, 2, frames, {}, aux);
    }
  }

  test::LogMark log_;
  std::vector<float> l_, r_;
};

TEST(RoundSampleRate, Table) {
  const std::pair<double, std::uint32_t> cases[] = {{44100.0, 44100},  {44100.5, 44101}, {44100.49, 44100},
                                                    {0.4, 0},          {-5.0, 0},        {std::nan(""), 0},
                                                    {5e9, 4294967295u}};
  for (const auto& [in, out] : cases)
    EXPECT_EQ(round_sample_rate(in), out) << in;
}

TEST_F(VarnikVstTest, InitializeLogsReadyLinesWithStablePorts) {
  VarnikVst p;
  ASSERT_TRUE(p.initialize(44100.5f, 32));
  ASSERT_TRUE(p.initialize(48000.0f, 512));
  EXPECT_EQ(log_lines_containing("VarnikVst::default() called").size(), 1u);
  EXPECT_EQ(log_lines_containing("[LIB] Plugin::initialize() called").size(), 2u);
  const auto ready = log_lines_containing("Bu ornek hazir");
  ASSERT_EQ(ready.size(), 2u);
  const auto engine = p.handles().engine_slot->engine;
  ASSERT_TRUE(engine);
  ASSERT_NE(p.control_port(), 0);
  const std::string ports = "[LIB] Bu ornek hazir: WebSocket " + std::to_string(p.control_port()) + ", UDP " +
                            std::to_string(engine->local_port());
  EXPECT_EQ(ready[0], ports + ", 44101 Hz, en buyuk blok 64");
  EXPECT_EQ(ready[1], ports + ", 48000 Hz, en buyuk blok 512");
  // The discovery thread logs the socket's line once it has looked (at once here: no STUN, no probe).
  const std::string opened = "[UDP] UDP " + std::to_string(engine->local_port()) + " acildi";
  EXPECT_TRUE(test::eventually([&] { return !log_lines_containing(opened).empty(); }));
  EXPECT_EQ(log_lines_containing(opened).size(), 1u);
}

TEST_F(VarnikVstTest, EachInstanceHasItsOwnControlServer) {
  VarnikVst a, b;
  ASSERT_TRUE(a.initialize(48000.0f, 128));
  ASSERT_TRUE(b.initialize(48000.0f, 128));
  EXPECT_NE(a.control_port(), 0);
  EXPECT_NE(b.control_port(), 0);
  EXPECT_NE(a.control_port(), b.control_port());
  const std::uint16_t first = a.control_port();
  ASSERT_TRUE(a.initialize(44100.0f, 256));  // a later initialize keeps the server
  EXPECT_EQ(a.control_port(), first);
}

// True when something listens on 127.0.0.1:`port`.
bool accepts_connections(std::uint16_t port) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect({boost::asio::ip::address_v4::loopback(), port}, ec);
  return !ec;
}

// A removed instance leaves nothing running: its control port refuses connections, its engine is
// gone with both threads, and its peer hears nothing more from it.
TEST_F(VarnikVstTest, ADestroyedInstanceStopsItsServerAndEngine) {
  test::FakePeer peer;
  std::uint16_t port = 0;
  std::weak_ptr<akis::ag::StreamEngine> engine;
  {
    VarnikVst p;
    ASSERT_TRUE(p.initialize(48000.0f, 128));
    port = p.control_port();
    ASSERT_TRUE(accepts_connections(port));
    engine = p.handles().engine_slot->engine;
    engine.lock()->add_or_update_peer(peer.spec("peer"));
    ASSERT_TRUE(test::eventually([&] { return !peer.received().empty(); }));  // pings every 100 ms
  }
  EXPECT_TRUE(engine.expired());
  EXPECT_FALSE(accepts_connections(port));
  const std::size_t heard = peer.received().size();
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(peer.received().size(), heard);
  EXPECT_EQ(log_lines_containing("WebSocket server durduruldu.").size(), 1u);
}

// What the saved state keeps (the session, the editor's size) counts up the version the host is told
// of; what it does not keep (the engine's switches) does not.
TEST_F(VarnikVstTest, TheStateVersionCountsChangesOfWhatTheStateKeepsOnly) {
  VarnikVst p;
  const auto session = [](const char* name) {
    return nlohmann::json{{"acik", {{"ad", name}}}, {"gizli", nlohmann::json::object()}};
  };
  const struct {
    const char* what;
    std::function<void()> change;
    bool kept;
  } steps[] = {
      {"a session", [&] { ASSERT_EQ(p.handles().session->take(session("A"), 1), std::nullopt); }, true},
      {"the same session", [&] { ASSERT_EQ(p.handles().session->take(session("A"), 1), std::nullopt); },
       false},
      {"the send switch", [&] { p.handles().send_enabled->store(false); }, false},
      {"an editor size",
       [&] {
         p.restore_state_fields({{"editor_boyutu", "1000x700"}});
       },
       true},
      {"the same size",
       [&] {
         p.restore_state_fields({{"editor_boyutu", "1000x700"}});
       },
       false},
      {"the default size", [&] { p.restore_state_fields({}); }, true},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    const std::uint64_t before = p.state_version();
    step.change();
    EXPECT_EQ(p.state_version() != before, step.kept);
  }
}

// Without an engine the instance still passes its input through and its page still gets a hello.
TEST_F(VarnikVstTest, AnEngineThatCannotStartLeavesTheTrackAndThePage) {
  VarnikVst p([]() -> VarnikVst::EngineStarter::result_type { return std::string("soket yok"); });
  p.host_name("Ardour 8.12");
  p.params().set_plain(0, 0.5f);
  ASSERT_TRUE(p.initialize(48000.0f, 64));
  EXPECT_EQ(log_lines_containing("[UDP] UDP agi acilamadi: soket yok").size(), 1u);
  EXPECT_FALSE(p.handles().engine_slot->engine);
  std::vector<float> l(64, 0.5f), r(64, -0.5f);
  float* channels[2] = {l.data(), r.data()};
  p.process(channels, 2, 64, {});
  EXPECT_EQ(l, std::vector<float>(64, 0.25f));
  EXPECT_EQ(r, std::vector<float>(64, -0.25f));

  auto page = test::WsClient::connect(p.control_port());
  ASSERT_TRUE(page);
  const auto hello = page->read();
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->bytes, R"({"daw":"Ardour 8.12","port":0,"type":"local_udp_info"})");
}

TEST_F(VarnikVstTest, ZeroFrameAndOversizedBlocksPassTheInputTimesGain) {
  VarnikVst p;
  p.params().set_plain(0, 0.5f);
  ASSERT_TRUE(p.initialize(48000.0f, 64));
  std::vector<float> l(300, 0.5f), r(300, -0.5f);
  float* channels[2] = {l.data(), r.data()};
  p.process(channels, 2, 0, {});
  p.process(channels, 2, 300, {});  // longer than the largest block announced
  for (std::size_t i = 0; i < 300; ++i) {
    ASSERT_EQ(l[i], 0.25f);
    ASSERT_EQ(r[i], -0.25f);
  }
  EXPECT_EQ(p.handles().input_peak->load(), 0.25f);
  float* mono[1] = {l.data()};
  p.process(mono, 1, 300, {});
  EXPECT_EQ(l[0], 0.125f);
}

// The engine speaks with the key pair its session keeps: the project read back by this user brings
// the same key and participant id, before or after initialize; a duplicated track (the same state
// while the first instance lives) gets a key of its own.
TEST_F(VarnikVstTest, TheProjectBringsBackTheKeyPairForOneInstance) {
  std::string key, uye;
  vst::StateFields saved;
  {
    VarnikVst first;
    ASSERT_TRUE(first.initialize(48000.0f, 128));
    const auto engine = first.handles().engine_slot->engine;
    key = engine->local_key_text();
    uye = engine->participant_id_text();
    EXPECT_TRUE(engine->identity_is_fresh());
    saved = first.state_fields();  // no page ever connected: the session id alone
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].second.find(key), std::string::npos);

    VarnikVst twin;
    twin.restore_state_fields(saved);
    ASSERT_TRUE(twin.initialize(48000.0f, 128));
    EXPECT_NE(twin.handles().engine_slot->engine->local_key_text(), key);
    EXPECT_TRUE(twin.handles().engine_slot->engine->identity_is_fresh());
    EXPECT_NE(twin.state_fields(), saved);
  }
  for (const bool restore_first : {true, false}) {
    SCOPED_TRACE(restore_first ? "state before initialize" : "state after initialize");
    VarnikVst again;
    if (restore_first) again.restore_state_fields(saved);
    ASSERT_TRUE(again.initialize(48000.0f, 128));
    if (!restore_first) again.restore_state_fields(saved);
    const auto engine = again.handles().engine_slot->engine;
    EXPECT_EQ(engine->local_key_text(), key);
    EXPECT_EQ(engine->participant_id_text(), uye);
    EXPECT_FALSE(engine->identity_is_fresh());
  }
}

struct AuxCase {
  const char* name;
  bool engine;
  std::size_t frames;  // the largest block announced is 64
};

// Every peer output the host turned on is written whole: silence without peers, past the largest
// block announced, and without an engine; those left off are not touched, and the track is as
// without them.
TEST_F(VarnikVstTest, PeerOutputsThatAreOnAreWrittenWholeAndTheOthersLeftAlone) {
  const AuxCase cases[] = {
      {"an engine, a block as announced", true, 64},
      {"an engine, a longer block", true, 300},
      {"no engine", false, 64},
  };
  constexpr float kUnwritten = 7.0f;
  for (const AuxCase& c : cases) {
    SCOPED_TRACE(c.name);
    VarnikVst::EngineStarter failing = []() -> VarnikVst::EngineStarter::result_type {
      return std::string("soket yok");
    };
    VarnikVst p(c.engine ? VarnikVst::EngineStarter{} : failing);
    p.params().set_plain(0, 0.5f);
    ASSERT_TRUE(p.initialize(48000.0f, 64));
    std::vector<std::vector<float>> buffers(2 * vst::kAuxOutputBuses,
                                            std::vector<float>(c.frames, kUnwritten));
    vst::AuxOutputs aux;
    for (std::size_t b = 0; b < vst::kAuxOutputBuses; b += 2)  // every other one on
      aux.buses[b] = {buffers[2 * b].data(), buffers[2 * b + 1].data()};
    std::vector<float> l(c.frames, 0.5f), r(c.frames, -0.5f);
    float* channels[2] = {l.data(), r.data()};
    p.process(channels, 2, c.frames, {}, aux);
    EXPECT_EQ(l, std::vector<float>(c.frames, 0.25f));
    EXPECT_EQ(r, std::vector<float>(c.frames, -0.25f));
    for (std::size_t b = 0; b < vst::kAuxOutputBuses; ++b) {
      const float expected = b % 2 == 0 ? 0.0f : kUnwritten;
      EXPECT_EQ(buffers[2 * b], std::vector<float>(c.frames, expected)) << "output " << b + 1;
      EXPECT_EQ(buffers[2 * b + 1], std::vector<float>(c.frames, expected)) << "output " << b + 1;
    }
  }
}

// Counts the audio datagrams (bigger than a sealed ping) a fake peer gets from the instance.
std::size_t audio_datagrams(const test::FakePeer& peer) {
  std::size_t n = 0;
  for (const auto& d : peer.received())
    n += d.size() > 45 ? 1u : 0u;
  return n;
}

TEST_F(VarnikVstTest, SendSwitchGatesWhatGoesOutButNotTheMix) {
  for (const bool send : {true, false}) {
    VarnikVst p;
    ASSERT_TRUE(p.initialize(48000.0f, 256));
    const auto engine = p.handles().engine_slot->engine;
    test::FakePeer peer(*sifre::key_from_text(engine->local_key_text()));
    engine->add_or_update_peer(peer.spec("peer"));
    p.handles().send_enabled->store(send);
    // Audio goes only to a proven path: the peer's first pong.
    ASSERT_TRUE(test::eventually([&] { return engine->peer_status()[0].rtt_ms > 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the sender's next pass takes the route
    run(p, 50, 256);  // the player arrives with the first block and the encoder starts right away
    ASSERT_TRUE(test::eventually([&] { return !peer.received().empty(); }));  // pings flow either way
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (send) {
      EXPECT_GT(audio_datagrams(peer), 40u);
    } else {
      EXPECT_EQ(audio_datagrams(peer), 0u);
    }
  }
}

// The audio thread's side of an instance, with taps on and peers coming and going on another
// thread: no allocation and no lock in process.
TEST_F(VarnikVstTest, ProcessNeverAllocatesOrLocks) {
  VarnikVst p;
  ASSERT_TRUE(p.initialize(48000.0f, 128));
  p.handles().input_tap_enabled->store(true);
  p.handles().output_tap_enabled->store(true);
  const auto engine = p.handles().engine_slot->engine;
  std::atomic<bool> done{false};
  std::thread control([&] {
    std::vector<std::unique_ptr<test::FakePeer>> peers;
    for (int i = 0; !done.load(); ++i) {
      peers.push_back(std::make_unique<test::FakePeer>());
      engine->add_or_update_peer(peers.back()->spec("p" + std::to_string(i % 5)));
      if (i % 3 == 2) engine->remove_peer("p" + std::to_string((i + 2) % 5));
      engine->move_peer("p" + std::to_string(i % 5), static_cast<std::uint8_t>(i % 16));
      engine->peer_status();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  // Half of the blocks with every peer output on.
  std::vector<std::vector<float>> buffers(2 * vst::kAuxOutputBuses, std::vector<float>(128));
  vst::AuxOutputs aux;
  for (std::size_t b = 0; b < vst::kAuxOutputBuses; ++b)
    aux.buses[b] = {buffers[2 * b].data(), buffers[2 * b + 1].data()};
  run(p, 20, 128);  // warm-up outside the count
  run(p, 20, 128, aux);
  const auto counts = test::count_realtime_violations([&] {
    run(p, 1500, 128);
    run(p, 1500, 128, aux);
  });
  done = true;
  control.join();
  EXPECT_EQ(counts.allocations, 0u);
  EXPECT_EQ(counts.frees, 0u);
  EXPECT_EQ(counts.unmaps, 0u);
  EXPECT_EQ(counts.locks, 0u);
}

}  // namespace
}  // namespace varnik::shell
