// What a room member, a former member, a reader of an invite code and a card naming a stranger can
// do to the engine, on loopback: every peer's packets are sealed under its pair's keys, so none of
// them can mute, impersonate or redirect a peer, and audio goes only to addresses that answered.

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>

#include "akis/ag/engine_state.hpp"
#include "akis/ag/peer_address.hpp"
#include "akis/ag/stream_engine.hpp"
#include "akis/wire/plaintext.hpp"
#include "platform/socket_address_text.hpp"
#include "sifre/identity.hpp"
#include "sifre/packet_opener.hpp"
#include "sifre/packet_sealer.hpp"
#include "support/net/engine_fixture.hpp"
#include "support/net/fake_peer.hpp"
#include "support/net/loopback_socket.hpp"
#include "support/net/peer_access.hpp"
#include "support/net/warp_clock.hpp"

namespace varnik::akis::ag {
namespace {

using test::eventually;
using test::FakePeer;
using test::TestEngine;

constexpr std::uint64_t kHugeCounter = std::uint64_t{1} << 62;

using test::with_peer;

// An audio thread feeding `endpoint` a steady level, so that the engine has audio to send.
std::unique_ptr<test::AudioThread> play_dc(AudioEndpoint& endpoint) {
  return std::make_unique<test::AudioThread>(
      endpoint, 48000, 240,
      [](float* stereo, std::size_t frames) {
        for (std::size_t i = 0; i < 2 * frames; ++i)
          stereo[i] = 0.25f;
      },
      nullptr);
}

std::uint64_t highest_from(StreamEngine& engine, const std::string& kimlik) {
  return with_peer(engine, kimlik, [](Peer& p) { return p.opener.highest(); });
}

// C plays with B and X. X, a member, holds B's card (its public key) and C's address, and seals
// with every key it can come by, as B, with a counter far ahead: C's view of B does not move.
TEST(PeerKeys, AMemberCannotSealAsAnotherOneNorMoveItsWindowOrAddress) {
  TestEngine c;
  // Neither answers C's pings: B's window then moves only with what the test sends.
  FakePeer b(c.public_key(), /*answer_pings=*/false), x(c.public_key(), /*answer_pings=*/false);
  c.engine->add_or_update_peer(b.spec("b"));
  c.engine->add_or_update_peer(x.spec("x"));
  const auto before = [&] { return c.engine->dropped(DropReason::Undecodable); };

  b.send(b.seal(b.audio_plaintext(1)), c.address());
  ASSERT_TRUE(eventually([&] { return highest_from(*c.engine, "b") != 0; }));
  const std::uint64_t b_highest = highest_from(*c.engine, "b");

  const sifre::PairKeys x_with_b = *sifre::pair_keys(x.identity(), b.key());
  const sifre::PairKeys x_with_c = *sifre::pair_keys(x.identity(), c.public_key());
  const struct {
    const char* what;
    sifre::Key key;
    bool opens_as_x;
  } forgeries[] = {
      {"B's public key as the key (what codes used to carry)", b.key(), false},
      {"X's pair key with B, sending", x_with_b.transmit, false},
      {"X's pair key with B, receiving", x_with_b.receive, false},
      {"X's own pair key with C: it speaks as X, never as B", x_with_c.transmit, true},
  };
  for (const auto& f : forgeries) {
    const std::uint64_t undecodable = before();
    sifre::PacketSealer forger(f.key, kHugeCounter);
    x.send(forger.seal(b.audio_plaintext(2)), c.address());
    if (f.opens_as_x) {
      EXPECT_TRUE(eventually([&] { return highest_from(*c.engine, "x") == kHugeCounter; })) << f.what;
    } else {
      EXPECT_TRUE(eventually([&] { return before() == undecodable + 1; })) << f.what;
    }
    EXPECT_EQ(highest_from(*c.engine, "b"), b_highest) << f.what;
    EXPECT_EQ(with_peer(*c.engine, "b", [](Peer& p) { return p.current_address; }), b.address()) << f.what;
  }
  // B is still heard: its next packet moves its window as before.
  b.send(b.seal(b.audio_plaintext(3)), c.address());
  EXPECT_TRUE(eventually([&] { return highest_from(*c.engine, "b") == b_highest + 1; }));
  EXPECT_EQ(c.log.count_containing("es b adresi ogrenildi"), 0u);
}

// A member whose card is gone is a stranger; come back under another relay id (a restart), its
// old packets are still replays, and its new ones are taken.
TEST(PeerKeys, AFormerMemberIsDroppedAndItsOldPacketsStayReplays) {
  TestEngine c;
  FakePeer b(c.public_key(), /*answer_pings=*/false);
  c.engine->add_or_update_peer(b.spec("b"));
  const auto old = b.seal(b.audio_plaintext(1));
  b.send(old, c.address());
  ASSERT_TRUE(eventually([&] { return highest_from(*c.engine, "b") != 0; }));

  c.engine->remove_peer("b");
  const std::uint64_t undecodable = c.engine->dropped(DropReason::Undecodable);
  b.send(b.seal(b.audio_plaintext(2)), c.address());
  ASSERT_TRUE(eventually([&] { return c.engine->dropped(DropReason::Undecodable) == undecodable + 1; }));

  c.engine->add_or_update_peer(b.spec("b-again"));
  b.send(old, c.address());
  ASSERT_TRUE(eventually([&] { return c.engine->dropped(DropReason::Undecodable) == undecodable + 2; }));
  const auto fresh = b.seal(b.audio_plaintext(3));
  b.send(fresh, c.address());
  EXPECT_TRUE(eventually([&] { return highest_from(*c.engine, "b-again") > 0; }));
}

// Whoever read B's invite code (its public key) cannot open what B's engine sends C, though C can.
TEST(PeerKeys, TheHolderOfACodeCannotOpenTheMusiciansPacketsToAnother) {
  TestEngine b;
  FakePeer c(b.public_key());
  b.engine->add_or_update_peer(c.spec("c"));
  const auto endpoint = b.engine->create_audio_endpoint(48000, 240, 2).value();
  const auto audio = play_dc(*endpoint);
  ASSERT_TRUE(eventually([&] { return c.audio_datagrams() >= 3; }));

  const sifre::Identity holder = *sifre::make_identity();
  const sifre::PairKeys holder_with_b = *sifre::pair_keys(holder, b.public_key());
  const sifre::PairKeys c_with_b = *sifre::pair_keys(c.identity(), b.public_key());
  std::size_t opened_by_c = 0;
  std::array<std::uint8_t, 2048> out{};
  for (const auto& d : c.received()) {
    if (d.size() <= wire::kPingSize + sifre::kSealOverhead) continue;  // audio only
    for (const sifre::Key& key : {b.public_key(), holder_with_b.receive, holder_with_b.transmit}) {
      sifre::PacketOpener opener(key);
      EXPECT_FALSE(opener.open(d, out).ok());
    }
    sifre::PacketOpener opener(c_with_b.receive);
    opened_by_c += opener.open(d, out).ok() ? 1u : 0u;
  }
  EXPECT_GE(opened_by_c, 3u);
}

// A card naming a stranger's address: the stranger, who never answers, gets a few pings a minute
// from each member and not one audio packet. The minute passes on the engine's clock.
TEST(ProvenPath, ACardNamingAVictimCostsItAFewPingsAndNoAudio) {
  TestEngine a(&test::warp_clock);
  std::atomic<std::uint64_t> bytes{0}, datagrams{0}, audio_packets{0};
  test::LoopbackSocket victim;
  victim.start([&](const std::vector<std::uint8_t>& d, const platform::SocketAddress&) {
    bytes += d.size();
    ++datagrams;
    if (d.size() > wire::kPingSize + sifre::kSealOverhead) ++audio_packets;
  });
  const auto endpoint = a.engine->create_audio_endpoint(48000, 240, 2).value();
  const auto audio = play_dc(*endpoint);
  const sifre::Identity puppet = *sifre::make_identity();  // the card's key: nobody holds its engine
  a.engine->add_or_update_peer({"kukla", victim.address(), puppet.public_key});
  // One minute on the engine's clock, a tenth of a second at a time.
  for (int step = 0; step < 600; ++step) {
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    test::warp_forward(std::chrono::milliseconds(100));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::printf("victim per member per minute: %llu bytes in %llu datagrams, %llu of them audio\n",
              static_cast<unsigned long long>(bytes.load()),
              static_cast<unsigned long long>(datagrams.load()),
              static_cast<unsigned long long>(audio_packets.load()));
  EXPECT_EQ(audio_packets.load(), 0u);
  // 100 ms for 5 s and 5 s for the rest of the minute: about 61.
  EXPECT_LE(datagrams.load(), 70u);
  EXPECT_GE(datagrams.load(), 10u);
  const std::uint64_t at_minute = datagrams.load();
  for (int step = 0; step < 100; ++step) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    test::warp_forward(std::chrono::milliseconds(100));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(datagrams.load(), at_minute) << "pings go on after a minute of silence";
}

// Only one host's address is a peer's: a card or code naming a network, a group or ourselves is
// refused with a line, and nothing is sent there.
TEST(ProvenPath, OnlyOneHostsAddressIsTaken) {
  TestEngine a;
  const sifre::Identity puppet = *sifre::make_identity();
  const struct {
    platform::SocketAddress address;
    const char* why;
  } cases[] = {
      {platform::Ipv4Endpoint{{255, 255, 255, 255}, 4000}, "yayin adresi"},
      {platform::Ipv4Endpoint{{239, 1, 2, 3}, 4000}, "coklu yayin adresi"},
      {platform::Ipv4Endpoint{{0, 0, 0, 0}, 4000}, "belirsiz adres"},
      {platform::Ipv4Endpoint{{127, 0, 0, 1}, 0}, "port 0"},
      {a.address(), "motorun kendi adresi"},
      {platform::Ipv4Endpoint{{127, 0, 0, 9}, a.engine->local_port()}, "motorun kendi adresi"},
  };
  const OwnAddresses own{a.engine->local_port(), std::string("192.168.1.20"),
                         platform::Ipv4Endpoint{{203, 0, 113, 7}, 4444}};
  for (const auto& c : cases) {
    EXPECT_EQ(refused_peer_address(c.address, own), c.why) << platform::to_text(c.address);
    EXPECT_FALSE(a.engine->add_or_update_peer({"k", c.address, puppet.public_key})) << c.why;
  }
  EXPECT_EQ(a.log.count_containing(
                "es k eklenmedi: 255.255.255.255:4000 tek bir makinenin adresi degil (yayin adresi)"),
            1u);  // and the rest of them counted in the next line a second later
  EXPECT_TRUE(a.engine->peer_status().empty());
  const struct {
    platform::SocketAddress address;
    const char* why;
  } own_cases[] = {
      {platform::Ipv4Endpoint{{192, 168, 1, 20}, a.engine->local_port()}, "motorun kendi adresi"},
      {platform::Ipv4Endpoint{{203, 0, 113, 7}, 4444}, "motorun kendi adresi"},
      {platform::Ipv6Endpoint{{0xFF, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 4000},
       "coklu yayin adresi"},
      {platform::Ipv6Endpoint{{}, 4000}, "belirsiz adres"},
  };
  for (const auto& c : own_cases)
    EXPECT_EQ(refused_peer_address(c.address, own), c.why) << platform::to_text(c.address);
  // One host's address elsewhere, or another port of ours: taken.
  for (const platform::SocketAddress& fine :
       {platform::SocketAddress(platform::Ipv4Endpoint{{192, 168, 1, 21}, a.engine->local_port()}),
        platform::SocketAddress(platform::Ipv4Endpoint{{127, 0, 0, 1}, 4000}),
        platform::SocketAddress(platform::Ipv4Endpoint{{203, 0, 113, 7}, 4445})})
    EXPECT_FALSE(refused_peer_address(fine, own)) << platform::to_text(fine);
  // Nor our own key, nor a key another peer of the table has.
  EXPECT_FALSE(
      a.engine->add_or_update_peer({"self", platform::Ipv4Endpoint{{127, 0, 0, 1}, 4000}, a.public_key()}));
  EXPECT_TRUE(
      a.engine->add_or_update_peer({"one", platform::Ipv4Endpoint{{127, 0, 0, 1}, 4000}, puppet.public_key}));
  EXPECT_FALSE(
      a.engine->add_or_update_peer({"two", platform::Ipv4Endpoint{{127, 0, 0, 1}, 4001}, puppet.public_key}));
  EXPECT_EQ(a.engine->peer_status().size(), 1u);
}

}  // namespace
}  // namespace varnik::akis::ag
