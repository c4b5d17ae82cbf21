#include <gtest/gtest.h>

#include <random>

#include "akis/ag/engine_state.hpp"
#include "akis/ag/stream_engine.hpp"
#include "akis/wire/relay_frame.hpp"
#include "platform/socket_address_text.hpp"
#include "sifre/key_text.hpp"
#include "support/net/engine_fixture.hpp"
#include "support/net/fake_peer.hpp"
#include "support/net/relay_standin.hpp"
#include "support/net/udp_forwarder.hpp"

namespace varnik::akis::ag {

using namespace wire;
namespace {

using test::eventually;
using test::FakePeer;
using test::TestEngine;

std::vector<std::uint8_t> bytes(std::string_view s) {
  return {s.begin(), s.end()};
}

std::vector<std::uint8_t> concat(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(Receiver, TheExactAddressIsTriedFirstEvenAmongAFullTable) {
  TestEngine e;
  std::vector<std::unique_ptr<FakePeer>> peers;
  std::vector<std::shared_ptr<PeerControl>> controls;
  for (std::size_t i = 0; i < kMaxPeers; ++i) {
    peers.push_back(std::make_unique<FakePeer>(e.public_key()));
    controls.push_back(e.engine->add_or_update_peer(peers.back()->spec("p" + std::to_string(i))));
  }
  // The last peer of the table is opened first because its address comes first.
  peers.back()->send(peers.back()->seal(peers.back()->audio_plaintext(1)), e.address());
  ASSERT_TRUE(eventually([&] { return controls.back()->last_rx_us.load() != 0; }));
  EXPECT_EQ(e.log.count_containing("cozulemeyen"), 0u);
}

TEST(Receiver, ARebindingPeerIsLearnedOnceAtEachNewAddress) {
  TestEngine e;
  FakePeer peer(e.public_key(), /*answer_pings=*/false);  // its pongs would not pass the NAT
  test::UdpForwarder nat(e.address());
  const auto control = e.engine->add_or_update_peer(peer.spec("p"));  // given: the peer's own address
  for (std::uint32_t s = 1; s <= 5; ++s)
    peer.send(peer.seal(peer.audio_plaintext(s)), nat.inner_address());
  ASSERT_TRUE(eventually([&] { return e.engine->peer_status()[0].address == nat.outer_address(); }));
  nat.rebind();
  for (std::uint32_t s = 6; s <= 10; ++s)
    peer.send(peer.seal(peer.audio_plaintext(s)), nat.inner_address());
  ASSERT_TRUE(eventually([&] { return e.engine->peer_status()[0].address == nat.outer_address(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(e.log.count_containing("es p adresi ogrenildi: "), 2u);
  EXPECT_EQ(e.log.count_containing("cozulemeyen"), 0u);
}

TEST(Receiver, ReplaysAndStrangersAreLoggedAtMostFiveTimes) {
  TestEngine e;
  FakePeer peer(e.public_key()), stranger(e.public_key());
  e.engine->add_or_update_peer(peer.spec("p"));
  const auto datagram = peer.seal(peer.audio_plaintext(1));
  peer.send(datagram, e.address());
  peer.send(datagram, e.address());
  ASSERT_TRUE(eventually([&] { return e.log.count_containing("cozulemeyen paket") == 1; }));
  EXPECT_EQ(e.log.count_containing("cozulemeyen paket: " + platform::to_text(peer.address()) + " (" +
                                   std::to_string(datagram.size()) + " bayt)"),
            1u);
  for (int i = 0; i < 10; ++i)
    stranger.send(stranger.seal(stranger.audio_plaintext(1)), e.address());
  ASSERT_TRUE(eventually([&] { return e.engine->dropped(DropReason::Undecodable) == 11; }));
  EXPECT_EQ(e.log.count_containing("cozulemeyen paket"), 5u);
}

TEST(Receiver, OtherVersionsFromAPeersAddressAreCountedAndLoggedOnce) {
  TestEngine e;
  FakePeer peer(e.public_key());
  e.engine->add_or_update_peer(peer.spec("p"));
  for (int i = 0; i < 3; ++i) {
    peer.send(concat(bytes("VRC3"), std::vector<std::uint8_t>(40, 1)), e.address());
    peer.send(concat(bytes("VRC1"), std::vector<std::uint8_t>(40, 1)), e.address());
  }
  ASSERT_TRUE(eventually([&] {
    const auto rows = e.engine->peer_status();
    return rows[0].newer_version && rows[0].older_version;
  }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(e.log.count_containing("es p bizden YENI surum; guncellememiz gerekiyor"), 1u);
  EXPECT_EQ(e.log.count_containing("es p ESKI surum paketi yolluyor"), 1u);
}

TEST(Receiver, RelayFramesAreTakenOnlyFromTheRelayAndOnlyWhenWellFormed) {
  TestEngine e;
  test::RelayStandIn relay;
  FakePeer peer(e.public_key(), /*answer_pings=*/false);  // also plays the stranger: it is not the relay
  e.engine->add_or_update_peer(peer.spec("p"));
  e.engine->set_relay(relay.address(), {7});
  ASSERT_TRUE(eventually([&] { return e.log.count_containing("aktarici kaydi onaylandi") == 1; }));
  const std::size_t lines = e.log.lines().size();

  peer.send({'V', 'R', 'A', '1', 19, 1, 2, 3}, e.address());  // DELIVER from a stranger
  peer.send({'V', 'R', 'A', '1', 17, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, e.address());
  relay.send_raw({'V', 'R', 'A', '1', 19}, e.address());  // DELIVER of 5 bytes
  relay.send_raw(concat(bytes("VRA1\x11"), std::vector<std::uint8_t>(17, 0)), e.address());  // PROBE of 22
  relay.send_raw(concat(bytes("VRA1\x09"), std::vector<std::uint8_t>(17, 0)), e.address());  // unknown type
  relay.send_raw(concat(bytes("VRA1\x01"), std::vector<std::uint8_t>(16, 0)), e.address());  // a REGISTER
  ASSERT_TRUE(eventually([&] {
    return e.engine->dropped(DropReason::RelayFrameFromStranger) == 2 &&
           e.engine->dropped(DropReason::MalformedRelayFrame) == 3 &&
           e.engine->dropped(DropReason::UnexpectedRelayFrame) == 1;
  }));
  EXPECT_EQ(e.log.lines().size(), lines);
  for (const auto& d : peer.received())
    EXPECT_NE(d[3], '1') << "a relay frame went to a stranger";  // pings only
  // Only the stand-in's own probe was answered: none of the malformed ones.
  EXPECT_EQ(relay.probe_replies(), 1);
  EXPECT_EQ(relay.good_probe_replies(), 1);
}

// Anyone may send a REGISTERED from the relay's address: only one that echoes the nonce of one of
// our latest REGISTERs confirms us, and its cookie is what our room frames carry from then on.
TEST(Receiver, ARegisteredCountsOnlyWhenItAnswersOurRegister) {
  TestEngine e;
  test::RelayStandIn relay;
  relay.set_confirming(false);
  e.engine->set_relay(relay.address(), {7});
  ASSERT_TRUE(eventually([&] { return relay.registers() >= 1; }));
  const auto registered = [](const RegisterNonce& answers, const RoomCookie& cookie) {
    std::vector<std::uint8_t> d(kRegisteredSize);
    build_registered_frame(answers, cookie, d);
    return d;
  };
  RegisterNonce guessed = relay.last_nonce();
  guessed[7] ^= 1;
  relay.send_raw(registered(guessed, RoomCookie{1}), e.address());
  relay.send_raw(registered(RegisterNonce{}, RoomCookie{2}), e.address());
  ASSERT_TRUE(eventually([&] { return e.engine->dropped(DropReason::UnaskedRegistered) == 2; }));
  EXPECT_EQ(e.engine->relay_health()->state, RelayRegistration::Registering);
  EXPECT_EQ(e.log.count_containing("aktarici kaydi onaylandi"), 0u);

  const RoomCookie cookie{0xC0, 0x0C, 0x1E};
  relay.send_raw(registered(relay.last_nonce(), cookie), e.address());
  ASSERT_TRUE(eventually([&] { return e.engine->relay_health()->state == RelayRegistration::Registered; }));
  RoomSetting room;
  room.relay = relay.address();
  room.ticket = {7};
  room.secret.fill(3);
  room.card = {'{', '}'};
  ASSERT_TRUE(e.engine->set_room(room));
  ASSERT_TRUE(eventually([&] { return relay.room_frames() >= 1; }));
  EXPECT_EQ(relay.last_room_cookie(), cookie);
}

TEST(Receiver, APingThroughTheRelayIsAnsweredOnlyForAPeerWithARelayId) {
  TestEngine e;
  test::RelayStandIn relay;
  FakePeer peer(e.public_key(), /*answer_pings=*/false);
  e.engine->add_or_update_peer(peer.spec("p"));
  e.engine->set_relay(relay.address(), {7});
  ASSERT_TRUE(eventually([&] { return e.log.count_containing("aktarici kaydi onaylandi") == 1; }));
  const auto engine_key = *sifre::key_from_text(e.engine->local_key_text());

  const auto deliver_ping = [&](std::uint32_t n) {
    relay.send_raw(concat({'V', 'R', 'A', '1', 19}, peer.seal(build_ping_plaintext(n, 1))), e.address());
  };
  deliver_ping(1);
  ASSERT_TRUE(eventually([&] { return e.engine->dropped(DropReason::UnanswerablePing) == 1; }));
  EXPECT_EQ(relay.forwards(), 0);

  e.engine->set_peer_relay_id("p", RelayId{1, 2, 3, 4, 5, 6, 7, 8});
  deliver_ping(2);
  ASSERT_TRUE(eventually([&] { return relay.forwards() == 1; }));
  EXPECT_EQ(peer.pongs(engine_key), 0);  // nothing went to the peer directly

  // A pong through the relay proves nothing of the direct path: the audio stays on the relay.
  relay.send_raw(concat({'V', 'R', 'A', '1', 19}, peer.seal(build_pong_plaintext({1, 0}))), e.address());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto& shared = e.engine->shared();
  auto guard = shared.peer_lock.lock();
  EXPECT_FALSE(shared.peers[0].last_direct_pong.has_value());
  EXPECT_EQ(shared.peers[0].route, Route::Relay);
}

// A peer pings by both routes at once, each copy sealed apart: each copy is answered by its own route.
TEST(Receiver, APingByBothRoutesIsAnsweredByBoth) {
  TestEngine e;
  test::RelayStandIn relay;
  FakePeer peer(e.public_key());
  e.engine->add_or_update_peer(peer.spec("p"));
  e.engine->set_peer_relay_id("p", RelayId{1, 2, 3, 4, 5, 6, 7, 8});
  e.engine->set_relay(relay.address(), {7});
  ASSERT_TRUE(eventually([&] { return e.log.count_containing("aktarici kaydi onaylandi") == 1; }));
  const auto engine_key = *sifre::key_from_text(e.engine->local_key_text());

  const auto ping = build_ping_plaintext(9, 1);
  peer.send(peer.seal(ping), e.address());
  relay.send_raw(concat({'V', 'R', 'A', '1', 19}, peer.seal(ping)), e.address());
  EXPECT_TRUE(eventually([&] { return peer.pongs(engine_key) == 1 && relay.forwards() == 1; }))
      << peer.pongs(engine_key) << " direct, " << relay.forwards() << " relayed";
}

// 100 000 random and mutated datagrams from a stranger's loopback address while a peer streams:
// the engine stays up, the peer's audio keeps arriving, and the log stays short.
TEST(Receiver, SurvivesAFloodOfHostileDatagrams) {
  TestEngine e;
  FakePeer peer(e.public_key());
  test::RelayStandIn relay;
  const auto control = e.engine->add_or_update_peer(peer.spec("p"));
  e.engine->set_peer_relay_id("p", RelayId{1, 2, 3, 4, 5, 6, 7, 8});
  e.engine->set_relay(relay.address(), {7});
  auto endpoint = e.engine->create_audio_endpoint(48000, 128, 2).value();
  test::AudioThread audio(*endpoint, 48000, 128, nullptr, nullptr, false);
  ASSERT_TRUE(eventually([&] { return e.log.count_containing("aktarici kaydi onaylandi") == 1; }));

  test::LoopbackSocket attacker(2);  // 127.0.0.2: nobody's address
  std::mt19937 rng(1234);
  std::uint32_t sequence = 0;
  const auto stream_one = [&] { peer.send(peer.seal(peer.audio_plaintext(++sequence)), e.address()); };
  // Packets the engine has surely taken already, for replaying. (A copy that arrives before its
  // original is, to the engine, the original: it opens and the peer's address moves to the sender.)
  std::vector<std::vector<std::uint8_t>> captured;
  for (int i = 0; i < 64; ++i) {
    captured.push_back(peer.seal(peer.audio_plaintext(++sequence)));
    const std::uint64_t last = control->last_rx_us.load();
    peer.send(captured.back(), e.address());
    ASSERT_TRUE(eventually([&] { return control->last_rx_us.load() != last; }));
  }
  for (int i = 0; i < 100'000; ++i) {
    if (i % 100 == 0) stream_one();
    std::vector<std::uint8_t> d;
    switch (rng() % 6) {
      case 0:  // random bytes
        d.resize(rng() % 1600);
        for (auto& b : d)
          b = static_cast<std::uint8_t>(rng());
        break;
      case 1:  // sealed-packet magic, garbage behind
        d = concat(bytes("VRC2"), std::vector<std::uint8_t>(rng() % 1500, static_cast<std::uint8_t>(rng())));
        break;
      case 2:  // relay frames of every type and length
        d = {'V', 'R', 'A', '1', static_cast<std::uint8_t>(rng() % 24)};
        d.resize(5 + rng() % 40, 0x33);
        break;
      case 3:  // replays and bit flips of the peer's real packets
        if (!captured.empty()) {
          d = captured[rng() % captured.size()];
          if (rng() % 2) d[rng() % d.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
        }
        break;
      case 4:  // truncations of real packets
        if (!captured.empty()) {
          d = captured[rng() % captured.size()];
          d.resize(rng() % d.size());
        }
        break;
      default:  // other versions
        d = concat(bytes(rng() % 2 ? "VRC3" : "VRC1"), std::vector<std::uint8_t>(rng() % 100, 0));
    }
    attacker.send(d, e.address());
    if (i % 50 == 0) {  // broken relay frames from the relay's own address too
      std::vector<std::uint8_t> r{'V', 'R', 'A', '1', static_cast<std::uint8_t>(rng() % 24)};
      r.resize(5 + rng() % 40, 0x44);
      relay.send_raw(r, e.address());
    }
  }
  const std::uint64_t before = control->last_rx_us.load();
  for (int i = 0; i < 20; ++i) {
    stream_one();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(eventually([&] { return control->last_rx_us.load() > before; }));
  ASSERT_TRUE(eventually([&] { return control->received.load() > 0; }));
  EXPECT_LE(e.log.count_containing("cozulemeyen paket"), 5u);
  // Besides the start-up, peer and relay lines, only the bounded undecodable lines and at most one
  // line per version kind for the peer (the relay stand-in shares the peer's IP, so a DELIVER of
  // junk reads as another version from the peer's address). Where the flood takes long (under an
  // emulator), the peer's audio may also move to the relay meanwhile. The route lines (direct once a
  // pong proved the path, and perhaps the relay) are not counted.
  const std::size_t route_lines = e.log.count_containing("es p sesi ");
  EXPECT_LE(route_lines, 2u);
  EXPECT_LE(e.log.lines().size() - route_lines, 4u + 5u + 2u) << testing::PrintToString(e.log.lines());
}

}  // namespace
}  // namespace varnik::akis::ag
