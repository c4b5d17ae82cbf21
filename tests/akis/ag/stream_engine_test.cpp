#include "akis/ag/stream_engine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "akis/ag/engine_settings.hpp"
#include "akis/ag/engine_state.hpp"
#include "akis/wire/relay_frame.hpp"
#include "platform/socket_address_text.hpp"
#include "sifre/identity.hpp"
#include "sifre/key_text.hpp"
#include "support/net/engine_fixture.hpp"
#include "support/net/fake_peer.hpp"
#include "support/net/peer_access.hpp"
#include "support/net/relay_standin.hpp"
#include "support/net/stun_responder.hpp"
#include "support/net/udp_forwarder.hpp"
#include "support/net/warp_clock.hpp"

namespace varnik::akis::ag {
namespace {

using test::eventually;
using test::FakePeer;
using test::TestEngine;

using test::with_peer;

// Amplitude of a sine of `hz` in `x` (sampled at 48 kHz), by least squares.
double sine_amplitude(const std::vector<float>& x, double hz) {
  double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0;
  for (std::size_t n = 0; n < x.size(); ++n) {
    const double w = 2 * std::numbers::pi * hz * static_cast<double>(n) / 48000;
    const double s = std::sin(w), c = std::cos(w);
    ss += s * s, sc += s * c, cc += c * c, xs += x[n] * s, xc += x[n] * c;
  }
  const double det = ss * cc - sc * sc;
  return std::hypot((xs * cc - xc * sc) / det, (xc * ss - xs * sc) / det);
}

TEST(EngineSettings, StunServerListKeepsWellFormedHostPortEntries) {
  EXPECT_EQ(parse_stun_servers(" 127.0.0.1:3478 , [::1]:19302,stun.example:1,,nohost:0,:5,x:99999,y"),
            (std::vector<StunServer>{{"127.0.0.1", 3478}, {"::1", 19302}, {"stun.example", 1}}));
  EXPECT_TRUE(parse_stun_servers("").empty());
}

// Discovery runs after the start, off the caller's thread; its line comes when it has ended.
TEST(StreamEngine, StartsWithProbesOnLoopbackAndLogsTheLine) {
  test::StunResponder first({{203, 0, 113, 7}, 4444}),
      second({{203, 0, 113, 7}, 4444}, test::StunResponder::Attributes::Mapped);
  test::LogCapture log;
  EngineSettings settings;
  settings.stun_servers = {{"127.0.0.1", first.port()}, {"127.0.0.1", second.port()}, {"127.0.0.1", 9}};
  settings.lan_probe = "127.0.0.1";  // loopback: no LAN address
  auto engine = StreamEngine::start(log.sink(), settings).value();
  ASSERT_TRUE(eventually([&] { return engine->discovery_version() > 0; }));
  EXPECT_EQ(engine->discovery_version(), 1u);
  EXPECT_EQ(engine->nat_kind(), NatKind::Cone);
  ASSERT_TRUE(engine->external_address());
  EXPECT_EQ(*engine->external_address(), (platform::Ipv4Endpoint{{203, 0, 113, 7}, 4444}));
  EXPECT_FALSE(engine->lan_address());
  const auto lines = log.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "UDP " + std::to_string(engine->local_port()) +
                          " acildi; dis adres Some(203.0.113.7:4444), NAT Koni, LAN None");
  EXPECT_EQ(engine->local_key_text().size(), 44u);
  EXPECT_EQ(engine->relay_id_text().size(), 16u);
}

// Servers that never answer hold up neither the start nor the release: the engine runs, knows no
// public address yet, and its release leaves the asking to end on its own.
TEST(StreamEngine, UnansweringServersHoldUpNeitherStartNorRelease) {
  test::LogCapture log;
  EngineSettings settings;
  settings.stun_servers = {{"127.0.0.1", 9}, {"127.0.0.2", 9}, {"127.0.0.3", 9}};
  auto engine = StreamEngine::start(log.sink(), settings).value();
  EXPECT_FALSE(engine->external_address()) << "the start waited for the servers";
  EXPECT_TRUE(log.lines().empty()) << "the start waited for the servers";
  EXPECT_NE(engine->local_port(), 0);
  engine.reset();
  join_lingering_threads();
  EXPECT_TRUE(log.lines().empty()) << "discovery went on after the release";
}

TEST(StreamEngine, TwoDifferentMappingsMeanSymmetricAndTheThirdServerIsNotAsked) {
  test::StunResponder a({{203, 0, 113, 7}, 4444}), b({{203, 0, 113, 7}, 5555}), c({{203, 0, 113, 7}, 4444});
  EngineSettings settings;
  settings.stun_servers = {{"127.0.0.1", a.port()}, {"127.0.0.1", b.port()}, {"127.0.0.1", c.port()}};
  auto engine = StreamEngine::start(nullptr, settings).value();
  ASSERT_TRUE(eventually([&] { return engine->discovery_version() > 0; }));
  EXPECT_EQ(engine->nat_kind(), NatKind::Symmetric);
  EXPECT_EQ(c.requests(), 0);
}

TEST(StreamEngine, TwoEnginesPlayToEachOther) {
  TestEngine a, b;
  a.engine->add_or_update_peer(b.spec_for("b"));
  b.engine->add_or_update_peer(a.spec_for("a"));
  b.engine->set_output("a", 0.5f, 0.0f);
  auto ea = a.engine->create_audio_endpoint(48000, 128, 2).value();
  auto eb = b.engine->create_audio_endpoint(48000, 128, 2).value();

  std::uint64_t n = 0;
  std::vector<float> heard;
  heard.reserve(48000 * 4);
  {
    test::AudioThread ta(
        *ea, 48000, 128,
        [&](float* x, std::size_t frames) {
          for (std::size_t i = 0; i < frames; ++i, ++n) {
            x[2 * i] = x[2 * i + 1] = static_cast<float>(
                0.5 * std::sin(2 * std::numbers::pi * 440 * static_cast<double>(n) / 48000));
          }
        },
        nullptr);
    test::AudioThread tb(*eb, 48000, 128, nullptr, [&](const float* mix, std::size_t frames) {
      for (std::size_t i = 0; i < frames; ++i)
        heard.push_back(mix[2 * i]);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  }
  ASSERT_GT(heard.size(), 48000u);
  // 0.5 times gain 0.5 at the centre. The audio threads here are paced by a shared, busy machine,
  // so a window may have run short (faded out); the loudest 100 ms window shows the level.
  double loudest = 0;
  for (std::size_t end = 48000; end <= heard.size(); end += 2400) {
    const std::vector<float> window(heard.begin() + static_cast<std::ptrdiff_t>(end - 4800),
                                    heard.begin() + static_cast<std::ptrdiff_t>(end));
    loudest = std::max(loudest, sine_amplitude(window, 440));
  }
  EXPECT_NEAR(loudest, 0.25, 0.03);

  const auto rows = b.engine->peer_status();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].kimlik, "a");
  EXPECT_EQ(rows[0].address, a.address());
  EXPECT_GT(rows[0].received, 300u);
  EXPECT_GT(rows[0].rtt_ms, 0.0f);
  EXPECT_FALSE(rows[0].via_relay);
  EXPECT_TRUE(rows[0].silence_ms.has_value());
  eb.reset();  // no live endpoint: no silence value
  EXPECT_FALSE(b.engine->peer_status()[0].silence_ms.has_value());
}

// Two peers play different tunes to one listener with its own outputs on: each tune is on the output
// of its peer's place and nothing of the other is, and the mix is still the sum of both. The first
// peer asked for the third output; the second takes the lowest free one.
TEST(StreamEngine, EachPeerIsHeardOnItsOwnOutputAndTheMixStaysTheSum) {
  constexpr std::size_t kBlock = 128;
  TestEngine a, c, listener;
  a.engine->add_or_update_peer(listener.spec_for("l"));
  c.engine->add_or_update_peer(listener.spec_for("l"));
  PeerSpec from_a = a.spec_for("a");
  from_a.place = 2;
  listener.engine->add_or_update_peer(from_a);
  listener.engine->add_or_update_peer(c.spec_for("c"));
  auto ea = a.engine->create_audio_endpoint(48000, kBlock, 2).value();
  auto ec = c.engine->create_audio_endpoint(48000, kBlock, 2).value();
  auto el = listener.engine->create_audio_endpoint(48000, kBlock, 2).value();
  const auto rows = listener.engine->peer_status();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].place, 2u);
  EXPECT_EQ(rows[1].place, 0u);

  std::array<std::vector<float>, kMaxPlayers> left, right;
  PeerBuses buses;
  for (std::size_t b = 0; b < kMaxPlayers; ++b) {
    left[b].assign(kBlock, 0.0f);
    right[b].assign(kBlock, 0.0f);
    buses[b] = {left[b].data(), right[b].data()};
  }
  const auto tune = [](double hz) {
    return [hz, n = std::uint64_t{0}](float* x, std::size_t frames) mutable {
      for (std::size_t i = 0; i < frames; ++i, ++n)
        x[2 * i] = x[2 * i + 1] =
            static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * hz * static_cast<double>(n) / 48000));
    };
  };
  std::vector<float> on_a, on_c;
  float worst_sum_error = 0.0f, loudest_elsewhere = 0.0f;
  on_a.reserve(48000 * 4);
  on_c.reserve(48000 * 4);
  {
    test::AudioThread ta(*ea, 48000, kBlock, tune(440), nullptr);
    test::AudioThread tc(*ec, 48000, kBlock, tune(1000), nullptr);
    test::AudioThread tl(
        *el, 48000, kBlock, nullptr,
        [&](const float* mix, std::size_t frames) {
          for (std::size_t i = 0; i < frames; ++i) {
            on_a.push_back(left[2][i]);
            on_c.push_back(left[0][i]);
            for (std::size_t side = 0; side < 2; ++side) {
              const auto& l = side == 0 ? left : right;
              worst_sum_error = std::max(worst_sum_error, std::abs(mix[2 * i + side] - l[2][i] - l[0][i]));
            }
            for (std::size_t b = 1; b < kMaxPlayers; ++b) {
              if (b != 2)
                loudest_elsewhere =
                    std::max({loudest_elsewhere, std::abs(left[b][i]), std::abs(right[b][i])});
            }
          }
        },
        true, &buses);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  }
  ASSERT_GT(on_a.size(), 48000u);
  // The loudest 100 ms window of each (the threads share a busy machine), fitted to both tunes.
  const auto loudest = [](const std::vector<float>& x, double hz) {
    double best = 0;
    for (std::size_t end = 48000; end <= x.size(); end += 2400) {
      const std::vector<float> window(x.begin() + static_cast<std::ptrdiff_t>(end - 4800),
                                      x.begin() + static_cast<std::ptrdiff_t>(end));
      best = std::max(best, sine_amplitude(window, hz));
    }
    return best;
  };
  EXPECT_NEAR(loudest(on_a, 440), 0.3, 0.04);
  EXPECT_LT(loudest(on_a, 1000), 0.003);
  EXPECT_NEAR(loudest(on_c, 1000), 0.3, 0.04);
  EXPECT_LT(loudest(on_c, 440), 0.003);
  EXPECT_LT(worst_sum_error, 1e-6f);
  EXPECT_EQ(loudest_elsewhere, 0.0f);
}

struct PlaceStep {
  const char* what;
  std::string kimlik;
  std::optional<std::uint8_t> asked;  // add_or_update_peer with this place
  std::optional<std::uint8_t> moved;  // instead: move_peer to this place, expecting `moved_ok`
  bool moved_ok;
  std::vector<std::uint8_t> places;  // every peer's place afterwards, in table order
};

// A new peer gets the place it asks for when free, else the lowest free one; a known peer moves to a
// free place it asks for and stays otherwise; a place left is taken again.
TEST(StreamEngine, PeersTakeTheOutputTheyAskForWhenFreeElseTheLowestFree) {
  const PlaceStep steps[] = {
      {"a new peer asks for none", "a", std::nullopt, std::nullopt, false, {0}},
      {"a new peer asks for a free one", "b", 5, std::nullopt, false, {0, 5}},
      {"a new peer asks for a held one", "c", 5, std::nullopt, false, {0, 5, 1}},
      {"a known peer asks for a free one", "b", 9, std::nullopt, false, {0, 9, 1}},
      {"a known peer asks for a held one", "b", 0, std::nullopt, false, {0, 9, 1}},
      {"moved to a free one", "a", std::nullopt, 15, true, {15, 9, 1}},
      {"moved to a held one", "a", std::nullopt, 9, false, {15, 9, 1}},
      {"moved to its own", "a", std::nullopt, 15, true, {15, 9, 1}},
      {"moved beyond the outputs", "a", std::nullopt, 16, false, {15, 9, 1}},
      {"an unknown peer moved", "x", std::nullopt, 3, false, {15, 9, 1}},
      {"asks for one beyond the outputs", "d", 200, std::nullopt, false, {15, 9, 1, 0}},
  };
  TestEngine listener, other;
  std::map<std::string, std::optional<sifre::PublicKey>> keys;
  for (const PlaceStep& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.moved) {
      EXPECT_EQ(listener.engine->move_peer(step.kimlik, *step.moved), step.moved_ok);
    } else {
      PeerSpec spec = other.spec_for(step.kimlik);
      // A key pair for each name: the engine takes one peer per key.
      auto& key = keys[step.kimlik];
      if (!key) key = sifre::make_identity()->public_key;
      spec.key = *key;
      spec.place = step.asked;
      ASSERT_TRUE(listener.engine->add_or_update_peer(spec));
    }
    std::vector<std::uint8_t> places;
    for (const PeerStatus& row : listener.engine->peer_status())
      places.push_back(row.place);
    EXPECT_EQ(places, step.places);
  }
  listener.engine->remove_peer("c");
  ASSERT_TRUE(listener.engine->add_or_update_peer(other.spec_for("e")));
  EXPECT_EQ(listener.engine->peer_status().back().place, 1u) << "the place c left";
}

// The uncompressed mode: a peer whose frames come whole gets uncompressed frames, one whose frames
// go missing (a fifth of them) gets Opus again after a stretch, with one log line and the status
// row's flag; frames that come uncompressed show in the row. Switched off, everyone gets Opus.
TEST(StreamEngine, TheUncompressedModeGoesOnlyWhereThePathCarriesIt) {
#if defined(_WIN32)
  // Under the emulator the tests run in, sleeps of 2.5 ms last many times that, so the good peer's
  // frames come late in bursts, which the judgement rightly takes for a path that cannot carry them.
  GTEST_SKIP() << "needs a clock that sleeps 2.5 ms";
#endif
  TestEngine a;
  test::FakePeer good(a.public_key()), lossy(a.public_key());
  a.engine->add_or_update_peer(good.spec("good"));
  a.engine->add_or_update_peer(lossy.spec("lossy"));
  auto endpoint = a.engine->create_audio_endpoint(48000, 128, 2).value();
  const sifre::Key engine_key = a.public_key();
  EXPECT_FALSE(a.engine->uncompressed());
  a.engine->set_uncompressed(true);
  EXPECT_TRUE(a.engine->uncompressed());

  std::atomic<bool> stop{false};
  std::thread feeder([&] {
    std::vector<float> silence(2 * 120, 0.0f);
    std::vector<std::uint8_t> pcm(wire::kMaxPlaintextSize);
    for (std::uint32_t s = 0; !stop.load(); ++s) {
      wire::AudioHeader h;
      h.sequence = s;
      h.frame_length = 120;
      pcm.resize(wire::kMaxPlaintextSize);
      pcm.resize(wire::build_pcm_plaintext(h, silence.data(), pcm));
      good.send(good.seal(pcm), a.address());
      if (s % 5 != 0) lossy.send(lossy.seal(lossy.audio_plaintext(s)), a.address());
      std::this_thread::sleep_for(std::chrono::microseconds(2500));
    }
  });
  {
    test::AudioThread audio(
        *endpoint, 48000, 128, [](float* x, std::size_t n) { std::fill_n(x, 2 * n, 0.1f); }, nullptr);
    EXPECT_TRUE(
        eventually([&] { return a.log.count_containing("yolu sikistirmasiz sesi tasiyamiyor") > 0; }, 10.0));
    const std::size_t good_from = good.received().size(), lossy_from = lossy.received().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto to_good = good.audio(engine_key, good_from);
    const auto to_lossy = lossy.audio(engine_key, lossy_from);
    EXPECT_GT(to_good.uncompressed, 100);
    EXPECT_EQ(to_good.opus, 0);
    EXPECT_GT(to_lossy.opus, 50);
    EXPECT_EQ(to_lossy.uncompressed, 0);
    for (const auto& row : a.engine->peer_status()) {
      SCOPED_TRACE(row.kimlik);
      EXPECT_EQ(row.uncompressed, row.kimlik == "good");
      EXPECT_EQ(row.uncompressed_refused, row.kimlik == "lossy");
    }

    a.engine->set_uncompressed(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::size_t good_off = good.received().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto off = good.audio(engine_key, good_off);
    EXPECT_GT(off.opus, 20);
    EXPECT_EQ(off.uncompressed, 0);
    EXPECT_FALSE(a.engine->peer_status()[1].uncompressed_refused);
  }
  stop = true;
  feeder.join();
  EXPECT_EQ(a.log.count_containing("yolu sikistirmasiz sesi tasiyamiyor"), 1u);
}

// The newest endpoint hears every peer: those there when it was built (after an earlier endpoint),
// and one added while it was being built.
TEST(StreamEngine, ASecondEndpointHearsEveryPeerEvenOneAddedWhileItWasBuilt) {
  std::function<void()> while_built;
  TestEngine b(nullptr, [&](EngineHookPoint point) {
    if (point == EngineHookPoint::EndpointRegistered && while_built) std::exchange(while_built, nullptr)();
  });
  TestEngine a1, a2, late;
  std::vector<std::unique_ptr<AudioEndpoint>> senders;
  for (TestEngine* a : {&a1, &a2, &late}) {
    a->engine->add_or_update_peer(b.spec_for("b"));
    senders.push_back(a->engine->create_audio_endpoint(48000, 128, 2).value());
  }
  b.engine->add_or_update_peer(a1.spec_for("a1"));
  b.engine->add_or_update_peer(a2.spec_for("a2"));
  auto first = b.engine->create_audio_endpoint(48000, 128, 2).value();
  while_built = [&] { b.engine->add_or_update_peer(late.spec_for("late")); };
  auto second = b.engine->create_audio_endpoint(48000, 128, 2).value();
  first.reset();

  std::vector<std::unique_ptr<test::AudioThread>> threads;
  for (auto& s : senders)
    threads.push_back(std::make_unique<test::AudioThread>(*s, 48000, 128, nullptr, nullptr));
  threads.push_back(std::make_unique<test::AudioThread>(*second, 48000, 128, nullptr, nullptr, false));
  EXPECT_TRUE(eventually([&] {
    const auto rows = b.engine->peer_status();
    return rows.size() == 3 &&
           std::all_of(rows.begin(), rows.end(), [](const PeerStatus& r) { return r.received > 50; });
  })) <<
      [&] {
        std::string out;
        for (const auto& r : b.engine->peer_status())
          out += r.kimlik + ": " + std::to_string(r.received) + " ";
        return out;
      }();
}

// A pass that throws is logged once and each thread goes on serving: pings still go out, and a
// peer's ping is still answered.
TEST(StreamEngine, AThrowingPassIsLoggedAndTheThreadGoesOn) {
  std::atomic<bool> sender_throws{true}, receiver_throws{true};
  TestEngine e(nullptr, [&](EngineHookPoint point) {
    if (point == EngineHookPoint::SenderPass && sender_throws.exchange(false))
      throw std::runtime_error("deneme");
    if (point == EngineHookPoint::ReceiverPass && receiver_throws.exchange(false))
      throw std::runtime_error("deneme");
  });
  FakePeer peer(e.public_key());
  e.engine->add_or_update_peer(peer.spec("p"));
  ASSERT_TRUE(eventually([&] { return peer.received().size() >= 3; }));
  const auto engine_key = *sifre::key_from_text(e.engine->local_key_text());
  std::uint32_t n = 0;
  EXPECT_TRUE(eventually([&] {
    peer.send(peer.seal(wire::build_ping_plaintext(++n, 1)), e.address());
    return peer.pongs(engine_key) >= 1;
  }));
  EXPECT_FALSE(sender_throws.load());
  EXPECT_FALSE(receiver_throws.load());
  EXPECT_EQ(e.log.count_containing("gonderici hata verdi, devam ediyor: deneme"), 1u);
  EXPECT_EQ(e.log.count_containing("alici hata verdi, devam ediyor: deneme"), 1u);
}

// Pings to an address that never answers: every 100 ms for the first 5 s, then every 5 s, and
// none from 60 s on until the peer changes. An address that answers gets one a second.
TEST(StreamEngine, PingsToASilentAddressSlowDownAndStopWhileAnAnsweringOneGetsOneASecond) {
  TestEngine e(&test::warp_clock);
  FakePeer silent;  // never paired: it cannot answer
  FakePeer answering(e.public_key());
  e.engine->add_or_update_peer(silent.spec("s"));
  e.engine->add_or_update_peer(answering.spec("a"));
  const auto pings = [&] { return silent.received().size(); };
  ASSERT_TRUE(eventually([&] { return pings() >= 1; }));
  const std::size_t first = pings();
  EXPECT_TRUE(eventually([&] { return pings() >= first + 3; }, 1.0));  // a 1 s cadence could not

  test::warp_forward(std::chrono::milliseconds(5500));
  ASSERT_TRUE(eventually([&] { return pings() > first + 3; }));
  const std::size_t slow = pings();
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(pings(), slow);
  test::warp_forward(std::chrono::milliseconds(5000));
  EXPECT_TRUE(eventually([&] { return pings() == slow + 1; }));

  // The answering peer's path is proven and stays so with one ping a second.
  EXPECT_TRUE(eventually([&] {
    return e.engine->peer_status()[1].rtt_ms >= 0 &&
           with_peer(*e.engine, "a", [](Peer& p) { return p.route == Route::Direct; });
  }));
  const std::size_t answered = answering.received().size();
  test::warp_forward(std::chrono::milliseconds(1000));
  EXPECT_TRUE(eventually([&] { return answering.received().size() > answered; }));

  test::warp_forward(std::chrono::seconds(60));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const std::size_t last = pings();
  test::warp_forward(std::chrono::seconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(pings(), last);
  EXPECT_EQ(silent.audio_datagrams(), 0u);

  // A new address (a new code) starts them again.
  auto moved = silent.spec("s");
  std::get<platform::Ipv4Endpoint>(moved.address).address = {127, 0, 0, 2};
  e.engine->add_or_update_peer(moved);
  e.engine->add_or_update_peer(silent.spec("s"));
  EXPECT_TRUE(eventually([&] { return pings() > last; }));
}

// REGISTER goes out again every 5 s.
TEST(StreamEngine, RegistrationIsRenewedEveryFiveSeconds) {
  TestEngine e(&test::warp_clock);
  test::RelayStandIn relay;
  e.engine->set_relay(relay.address(), {1});
  ASSERT_TRUE(eventually([&] { return relay.registers() == 1; }));
  test::warp_forward(std::chrono::milliseconds(4000));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(relay.registers(), 1);
  test::warp_forward(std::chrono::milliseconds(1000));
  EXPECT_TRUE(eventually([&] { return relay.registers() == 2; }));
  test::warp_forward(std::chrono::milliseconds(5000));
  EXPECT_TRUE(eventually([&] { return relay.registers() == 3; }));
}

TEST(StreamEngine, SameArgumentsTwiceChangeNothingAndANewPortResetsThePeer) {
  TestEngine e;
  FakePeer peer(e.public_key(), /*answer_pings=*/false);
  const auto spec = peer.spec("p");
  const auto control = e.engine->add_or_update_peer(spec);
  const auto changed_at = with_peer(*e.engine, "p", [](Peer& p) { return p.changed_at; });
  const auto datagram = peer.seal(peer.audio_plaintext(1));
  peer.send(datagram, e.address());
  ASSERT_TRUE(eventually([&] { return control->last_rx_us.load() != 0; }));

  EXPECT_EQ(e.engine->add_or_update_peer(spec), control);
  EXPECT_EQ(with_peer(*e.engine, "p", [](Peer& p) { return p.changed_at; }), changed_at);
  EXPECT_EQ(e.log.count_containing("es eklendi"), 1u);
  peer.send(datagram, e.address());  // the opener kept its window: a replay
  ASSERT_TRUE(eventually([&] { return e.log.count_containing("cozulemeyen paket") == 1; }));

  auto moved = spec;
  std::get<platform::Ipv4Endpoint>(moved.address).port ^= 1;
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(e.engine->add_or_update_peer(moved), control);
  with_peer(*e.engine, "p", [&](Peer& p) {
    EXPECT_GT(p.changed_at, changed_at);
    EXPECT_EQ(p.current_address, moved.address);
    return 0;
  });
  // The pair's window outlives a new address: the old datagram stays a replay and teaches nothing,
  // and a new one brings the real address back.
  peer.send(datagram, e.address());
  ASSERT_TRUE(eventually([&] { return e.log.count_containing("cozulemeyen paket") == 2; }));
  EXPECT_EQ(e.log.count_containing("adresi ogrenildi"), 0u);
  peer.send(peer.seal(peer.audio_plaintext(2)), e.address());
  ASSERT_TRUE(eventually([&] { return e.log.count_containing("adresi ogrenildi") == 1; }));
}

TEST(StreamEngine, SetPeersRemovesTheMissingAndLaterEntriesUpdateEarlierOnes) {
  TestEngine e;
  FakePeer p1(e.public_key()), p2(e.public_key()), p3(e.public_key());
  e.engine->set_peers({p1.spec("1"), p2.spec("2")});
  auto moved = p3.spec("1");  // "1" again, at p3's address and key
  e.engine->set_peers({p2.spec("2"), p1.spec("1"), moved});
  auto rows = e.engine->peer_status();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].kimlik, "1");
  EXPECT_EQ(rows[0].address, p3.address());
  EXPECT_EQ(rows[1].kimlik, "2");
  e.engine->set_peers({});
  EXPECT_TRUE(e.engine->peer_status().empty());
}

TEST(StreamEngine, SetOutputDefaultsAndClamps) {
  TestEngine e;
  FakePeer p1(e.public_key()), p2(e.public_key());
  const auto c1 = e.engine->add_or_update_peer(p1.spec("1"));
  e.engine->set_output(std::nullopt, 9.0f, -3.0f);
  EXPECT_EQ(c1->gain.load(), 4.0f);
  EXPECT_EQ(c1->pan.load(), -1.0f);
  const auto c2 = e.engine->add_or_update_peer(p2.spec("2"));
  EXPECT_EQ(c2->gain.load(), 4.0f);  // the default (9) is stored as given and clamped when applied
  EXPECT_EQ(c2->pan.load(), -1.0f);

  e.engine->set_output("2", 0.5f, 0.25f);
  EXPECT_EQ(c2->gain.load(), 0.5f);
  EXPECT_EQ(c1->gain.load(), 4.0f);
  e.engine->set_output("nobody", 0.1f, 0.1f);  // changes nothing, not even the default
  FakePeer p3(e.public_key());
  EXPECT_EQ(e.engine->add_or_update_peer(p3.spec("3"))->gain.load(), 4.0f);
}

TEST(StreamEngine, RelayRegistrationAndItsConfirmation) {
  TestEngine e;
  test::RelayStandIn relay;
  e.engine->set_relay(relay.address(), {0xAB, 0xCD});
  ASSERT_TRUE(eventually([&] { return e.log.count_containing("aktarici kaydi onaylandi") == 1; }));
  EXPECT_EQ(relay.last_ticket(), (std::vector<std::uint8_t>{0xAB, 0xCD}));
  ASSERT_TRUE(eventually([&] { return relay.good_probe_replies() == 1; }));
  const auto last_registered = [&] {
    auto guard = e.engine->shared().relay_lock.lock();
    return e.engine->shared().relay.last_registered;
  };
  ASSERT_TRUE(last_registered());
  EXPECT_EQ(e.log.count_containing("aktarici: Some(" + platform::to_text(relay.address()) + ")"), 1u);

  // Same address, new ticket: a new REGISTER at once, and the old confirmation is gone (the relay
  // may refuse the new ticket).
  relay.set_confirming(false);
  // A confirmation of the good ticket still in flight lands first: one that lands after the new
  // REGISTER went out cannot be told from an answer to it (REGISTERED carries nothing to match).
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const int before = relay.registers();
  e.engine->set_relay(relay.address(), {0x01});
  EXPECT_FALSE(last_registered());
  ASSERT_TRUE(eventually([&] { return relay.registers() == before + 1; }, 1.0));
  // The good ticket again: confirmed again.
  relay.set_confirming(true);
  e.engine->set_relay(relay.address(), {0xAB, 0xCD});
  ASSERT_TRUE(eventually([&] { return last_registered().has_value(); }));
  // Another address clears it (one that does not confirm, or its answer could already be in).
  test::RelayStandIn other;
  other.set_confirming(false);
  e.engine->set_relay(other.address(), {0x01});
  EXPECT_FALSE(last_registered());
  e.engine->set_relay(std::nullopt, {});
  EXPECT_EQ(e.log.count_containing("aktarici: None"), 1u);
}

// What the page is told beside the relay field: registering until the relay confirms, registered
// while confirmations keep coming, no answer for a ticket it never confirms (after 10 s) or once it
// stops confirming (after 16 s).
TEST(StreamEngine, RelayHealthFollowsTheRelaysConfirmations) {
  using enum RelayRegistration;
  TestEngine e(&test::warp_clock);
  test::RelayStandIn relay;
  const auto state = [&] { return e.engine->relay_health().value_or(RelayHealth{}).state; };
  EXPECT_FALSE(e.engine->relay_health());

  // Registering while the relay has not confirmed; registered by the next REGISTER it confirms.
  relay.set_confirming(false);
  e.engine->set_relay(relay.address(), {0xAB});
  ASSERT_TRUE(eventually([&] { return relay.registers() == 1; }));
  ASSERT_TRUE(e.engine->relay_health());
  EXPECT_EQ(state(), Registering);
  EXPECT_FALSE(e.engine->relay_health()->since_registered_ms);
  relay.set_confirming(true);
  test::warp_forward(std::chrono::seconds(5));
  ASSERT_TRUE(eventually([&] { return state() == Registered; }));
  EXPECT_LT(*e.engine->relay_health()->since_registered_ms, 1000u);

  // A ticket the relay never confirms: registering at once (the confirmation of the good ticket does
  // not stand for it), no answer from 10 s on.
  relay.set_confirming(false);
  e.engine->set_relay(relay.address(), {0xCD});
  EXPECT_EQ(state(), Registering);
  EXPECT_FALSE(e.engine->relay_health()->since_registered_ms);
  test::warp_forward(std::chrono::milliseconds(9500));
  EXPECT_EQ(state(), Registering);
  test::warp_forward(std::chrono::milliseconds(500));
  EXPECT_EQ(state(), NoAnswer);
  EXPECT_FALSE(e.engine->relay_health()->since_registered_ms);
  EXPECT_GE(e.engine->relay_health()->since_set_ms, 10'000u);

  // The good ticket again, confirmed; then the relay falls silent: registered for 16 s more.
  relay.set_confirming(true);
  e.engine->set_relay(relay.address(), {0xAB});
  ASSERT_TRUE(eventually([&] { return state() == Registered; }));
  relay.set_confirming(false);
  test::warp_forward(std::chrono::milliseconds(15500));
  EXPECT_EQ(state(), Registered);
  test::warp_forward(std::chrono::milliseconds(500));
  EXPECT_EQ(state(), NoAnswer);
  EXPECT_GE(*e.engine->relay_health()->since_registered_ms, 16'000u);

  e.engine->set_relay(std::nullopt, {});
  EXPECT_FALSE(e.engine->relay_health());
}

// A confirmation that arrives after the ticket changed but before the REGISTER for the new one went
// out answers the old ticket: it does not count.
TEST(StreamEngine, AConfirmationBeforeTheNewTicketsRegisterIsNotTaken) {
  std::atomic<bool> hold_sender{false};
  TestEngine e(nullptr, [&](EngineHookPoint point) {
    while (point == EngineHookPoint::SenderPass && hold_sender.load())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  test::RelayStandIn relay;
  e.engine->set_relay(relay.address(), {0xAB});
  ASSERT_TRUE(eventually([&] { return e.engine->relay_health()->state == RelayRegistration::Registered; }));

  hold_sender = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // any pass under way has ended
  e.engine->set_relay(relay.address(), {0xCD});
  const int registers = relay.registers();
  // What the relay would answer the REGISTER of the old ticket with, late.
  std::vector<std::uint8_t> confirmation(wire::kRegisteredSize);
  wire::build_registered_frame(relay.last_nonce(), wire::RoomCookie{}, confirmation);
  relay.send_raw(confirmation, e.address());
  // The receiver takes datagrams in order: once the malformed frame behind it is counted, the
  // confirmation has been handled.
  relay.send_raw({'V', 'R', 'A', '1', 0xFF}, e.address());  // a type no relay sends
  ASSERT_TRUE(eventually([&] { return e.engine->dropped(DropReason::MalformedRelayFrame) == 1; }));
  EXPECT_EQ(e.engine->relay_health()->state, RelayRegistration::Registering);
  EXPECT_EQ(relay.registers(), registers);

  hold_sender = false;
  ASSERT_TRUE(eventually([&] { return e.engine->relay_health()->state == RelayRegistration::Registered; }));
}

// A and B talk through a forwarder whose path can fail, and both know the relay.
class RouteTest : public ::testing::Test {
 protected:
  RouteTest() : a(&test::warp_clock), b(&test::warp_clock), path(b.address()) {
    // A reaches B through the forwarder; B sees A at the forwarder's outer side.
    auto b_spec = b.spec_for("b");
    b_spec.address = path.inner_address();
    a.engine->add_or_update_peer(b_spec);
    auto a_spec = a.spec_for("a");
    a_spec.address = path.outer_address();
    b.engine->add_or_update_peer(a_spec);
    a.engine->set_peer_relay_id("b", wire::relay_id_from_text(b.engine->relay_id_text()));
    b.engine->set_peer_relay_id("a", wire::relay_id_from_text(a.engine->relay_id_text()));
    a.engine->set_relay(relay.address(), {1});
    b.engine->set_relay(relay.address(), {2});
  }

  std::string dump() {
    std::string out = with_peer(*a.engine, "b", [&](Peer& p) {
      return "now " + std::to_string(a.engine->shared().now()) + " changed " + std::to_string(p.changed_at) +
             " pong " + std::to_string(p.last_direct_pong.value_or(-1)) + " current " +
             platform::to_text(p.current_address) + "\n";
    });
    for (const auto& l : a.log.lines())
      out += "A: " + l + "\n";
    for (const auto& l : b.log.lines())
      out += "B: " + l + "\n";
    return out;
  }

  Route a_route_to_b() {
    return with_peer(*a.engine, "b", [](Peer& p) { return p.route; });
  }

  test::RelayStandIn relay;
  TestEngine a, b;
  test::UdpForwarder path;
};

// Direct while a pong from the address came within 30 s, then the relay, back to direct with the
// next pong, and nowhere once neither a proven address nor a confirmed relay is left.
TEST_F(RouteTest, DirectWhileProvenThenRelayThenNothing) {
  ASSERT_TRUE(eventually([&] { return a.log.count_containing("aktarici kaydi onaylandi") == 1; }));
  ASSERT_TRUE(eventually([&] { return a_route_to_b() == Route::Direct; })) << dump();
  const auto lines = [&](const char* what) {
    return a.log.count_containing(std::string("es b sesi ") + what);
  };
  const std::size_t direct_lines = lines("dogrudan gidiyor");

  path.set_blocked(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  test::warp_forward(std::chrono::seconds(25));  // the last pong is 25 s old: still proven
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(a_route_to_b(), Route::Direct);
  test::warp_forward(std::chrono::seconds(6));  // 31 s: no longer
  ASSERT_TRUE(eventually([&] { return a_route_to_b() == Route::Relay; })) << dump();
  EXPECT_GE(lines("aktaricidan gidiyor (dogrudan yanit yok)"), 1u);
  ASSERT_TRUE(eventually([&] { return relay.forwards() > 0; }));

  path.set_blocked(false);  // pings keep going direct, every 5 s now: the next pong brings it back
  test::warp_forward(std::chrono::seconds(5));
  ASSERT_TRUE(eventually([&] { return a_route_to_b() == Route::Direct; }, 5.0)) << dump();
  EXPECT_EQ(lines("dogrudan gidiyor"), direct_lines + 1);

  // Unproven again, then the relay stops confirming for 16 s: no route at all, and no audio.
  path.set_blocked(true);
  test::warp_forward(std::chrono::seconds(31));
  ASSERT_TRUE(eventually([&] { return a_route_to_b() == Route::Relay; }, 5.0)) << dump();
  relay.set_confirming(false);
  // A confirmation already on its way would count as fresh after the warp: let it land first.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  test::warp_forward(std::chrono::milliseconds(17000));
  ASSERT_TRUE(eventually([&] { return a_route_to_b() == Route::None; }, 5.0)) << dump();
  EXPECT_GE(lines("gitmiyor (dogrudan yanit yok, aktarici yok)"), 1u);
  const int forwards = relay.forwards();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(relay.forwards(), forwards);
}

}  // namespace
}  // namespace varnik::akis::ag
