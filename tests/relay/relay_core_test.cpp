#include "relay/relay_core.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "relay/probe_token.hpp"
#include "relay/ticket.hpp"

namespace varnik::relay {
namespace {

namespace wire = akis::wire;

constexpr RelayKey kKey{7, 7, 7, 7, 7, 7, 7, 7, 1, 2, 3};
constexpr std::int64_t kSeconds = 1'765'000'000;
constexpr wire::RelayId kA{'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a'};
constexpr wire::RelayId kB{'b', 'b', 'b', 'b', 'b', 'b', 'b', 'b'};
const platform::SocketAddress kAddrA = platform::Ipv4Endpoint{{127, 0, 0, 1}, 40001};
const platform::SocketAddress kAddrB = platform::Ipv4Endpoint{{127, 0, 0, 1}, 40002};
const platform::SocketAddress kSpoof = platform::Ipv4Endpoint{{127, 0, 0, 9}, 40001};

std::vector<std::uint8_t> register_frame(const wire::RelayId& id, common::Bytes ticket) {
  std::vector<std::uint8_t> out(wire::kRelayAddressedHeaderSize + ticket.size());
  out.resize(wire::build_register_frame(id, ticket, out));
  return out;
}
std::vector<std::uint8_t> probe_reply(const wire::RelayId& id, const wire::ProbeToken& token) {
  std::vector<std::uint8_t> out(wire::kProbeReplySize);
  out.resize(wire::build_probe_reply_frame(id, token, out));
  return out;
}
std::vector<std::uint8_t> forward(const wire::RelayId& to, common::Bytes sealed) {
  std::vector<std::uint8_t> out(wire::kRelayAddressedHeaderSize + sealed.size());
  out.resize(wire::build_forward_frame(to, sealed, out));
  return out;
}

// A core and a clock; `at` seconds into the run.
struct Relay {
  explicit Relay(RelaySettings s = {}) : core(kKey, s) {}
  std::optional<Outgoing> in(const std::vector<std::uint8_t>& d, const platform::SocketAddress& from,
                             double at = 0) {
    return core.handle(d, from, static_cast<std::int64_t>(at * 1e6),
                       kSeconds + static_cast<std::int64_t>(at));
  }
  // REGISTER, PROBE, PROBE_REPLY: true when REGISTERED came back.
  bool join(const wire::RelayId& id, const platform::SocketAddress& from, double at = 0) {
    const auto ticket = mint_ticket(kKey, kSeconds + 3600, "");
    if (!in(register_frame(id, ticket), from, at)) return false;
    const auto reply =
        in(probe_reply(id, probe_token(kKey, id, from, kSeconds + static_cast<std::int64_t>(at))), from, at);
    return reply && wire::classify_relay_frame(reply->bytes)->type == wire::RelayFrameType::Registered;
  }
  std::uint64_t drops(Drop d) const { return core.counters().drops[static_cast<std::size_t>(d)]; }
  RelayCore core;
};

TEST(RelayCore, RegistrationNeedsAValidTicketAndAProbeAnsweredFromTheSameAddress) {
  const auto valid = mint_ticket(kKey, kSeconds + 3600, "");
  const auto expired = mint_ticket(kKey, kSeconds - 1, "");
  RelayKey other = kKey;
  other[0] ^= 1;
  const auto forged = mint_ticket(other, kSeconds + 3600, "");
  struct Case {
    const char* name;
    std::vector<std::uint8_t> ticket;
    bool probed;
  } cases[] = {{"valid", valid, true},
               {"none", {}, false},
               {"expired", expired, false},
               {"forged", forged, false},
               {"garbage", std::vector<std::uint8_t>(30, 0x55), false}};
  for (const auto& c : cases) {
    Relay r;
    const auto frame = register_frame(kA, c.ticket);
    const auto answer = r.in(frame, kAddrA);
    ASSERT_EQ(answer.has_value(), c.probed) << c.name;
    EXPECT_EQ(r.drops(Drop::BadTicket), c.probed ? 0u : 1u) << c.name;
    if (!answer) continue;
    EXPECT_EQ(wire::classify_relay_frame(answer->bytes)->type, wire::RelayFrameType::Probe);
    EXPECT_EQ(answer->to, kAddrA);
    EXPECT_LE(answer->bytes.size(), frame.size()) << "never larger than what caused it";
    EXPECT_EQ(r.core.registrations(), 0u) << "nothing kept before the probe is answered";
  }

  Relay r;
  const auto token = probe_token(kKey, kA, kAddrA, kSeconds);
  auto wrong = token;
  wrong[3] ^= 1;
  EXPECT_FALSE(r.in(probe_reply(kA, wrong), kAddrA));
  EXPECT_FALSE(r.in(probe_reply(kA, token), kSpoof)) << "the token answered from another address";
  EXPECT_FALSE(r.in(probe_reply(kB, token), kAddrA)) << "another id's token";
  EXPECT_EQ(r.drops(Drop::WrongProbe), 3u);
  EXPECT_EQ(r.core.registrations(), 0u);
  EXPECT_TRUE(r.join(kA, kAddrA));
  EXPECT_EQ(r.core.registrations(), 1u);
}

TEST(RelayCore, RenewalsLapseAndMovesAreProvedAgain) {
  Relay r;
  const auto ticket = mint_ticket(kKey, kSeconds + 3600, "");
  ASSERT_TRUE(r.join(kA, kAddrA));
  // A renewal from the proven address is answered at once.
  auto answer = r.in(register_frame(kA, ticket), kAddrA, 5);
  ASSERT_TRUE(answer);
  EXPECT_EQ(wire::classify_relay_frame(answer->bytes)->type, wire::RelayFrameType::Registered);
  // The same id from another address is probed there, and the registration stays where it was.
  answer = r.in(register_frame(kA, ticket), kSpoof, 6);
  ASSERT_TRUE(answer);
  EXPECT_EQ(wire::classify_relay_frame(answer->bytes)->type, wire::RelayFrameType::Probe);
  EXPECT_EQ(answer->to, kSpoof);
  ASSERT_TRUE(r.join(kB, kAddrB, 6));
  const std::vector<std::uint8_t> sealed(40, 0xAB);
  answer = r.in(forward(kA, sealed), kAddrB, 7);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->to, kAddrA);
  // 30 s after its last renewal (at 5 s) A has lapsed: no delivery, and a REGISTER is probed again.
  EXPECT_FALSE(r.in(forward(kA, sealed), kAddrB, 35));
  EXPECT_EQ(r.drops(Drop::UnknownDestination), 1u);
  answer = r.in(register_frame(kA, ticket), kAddrA, 35);
  ASSERT_TRUE(answer);
  EXPECT_EQ(wire::classify_relay_frame(answer->bytes)->type, wire::RelayFrameType::Probe);
}

TEST(RelayCore, ForwardsOnlyBetweenRegisteredEnginesAndNeverAmplifies) {
  Relay r;
  ASSERT_TRUE(r.join(kA, kAddrA));
  ASSERT_TRUE(r.join(kB, kAddrB));
  const std::vector<std::uint8_t> sealed(100, 0xCD);
  const auto frame = forward(kB, sealed);
  const auto answer = r.in(frame, kAddrA);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->to, kAddrB);
  const auto delivered = wire::classify_relay_frame(answer->bytes);
  ASSERT_TRUE(delivered);
  EXPECT_EQ(delivered->type, wire::RelayFrameType::Deliver);
  EXPECT_TRUE(std::equal(delivered->payload.begin(), delivered->payload.end(), sealed.begin(), sealed.end()));
  EXPECT_LT(answer->bytes.size(), frame.size());

  EXPECT_FALSE(r.in(frame, kSpoof)) << "from an address nobody registered";
  EXPECT_FALSE(r.in(forward(wire::RelayId{}, sealed), kAddrA)) << "to an id nobody registered";
  // Frames the relay itself sends, and anything that is not a relay frame, get no answer.
  std::vector<std::uint8_t> deliver(6 + sealed.size());
  deliver.resize(wire::build_deliver_frame(sealed, deliver));
  EXPECT_FALSE(r.in(deliver, kAddrA));
  EXPECT_FALSE(r.in(std::vector<std::uint8_t>{'V', 'R', 'C', '2', 1, 2, 3}, kAddrA));
  EXPECT_EQ(r.drops(Drop::UnregisteredSource), 1u);
  EXPECT_EQ(r.drops(Drop::UnknownDestination), 1u);
  EXPECT_EQ(r.drops(Drop::NotForARelay), 1u);
  EXPECT_EQ(r.drops(Drop::NotARelayFrame), 1u);
}

TEST(RelayCore, BudgetsAndTheTableBoundWhatAFloodCanDo) {
  RelaySettings s;
  s.source_rate = 10;
  s.source_burst = 20;
  s.max_registrations = 2;
  Relay r(s);
  ASSERT_TRUE(r.join(kA, kAddrA));
  ASSERT_TRUE(r.join(kB, kAddrB));
  // A third engine finds the table full.
  EXPECT_FALSE(r.join(wire::RelayId{'c'}, kSpoof));
  EXPECT_EQ(r.drops(Drop::TableFull), 1u);
  // A flood from one source is cut to its budget; the other engine's stream is not.
  const std::vector<std::uint8_t> sealed(50, 1);
  std::size_t flood_out = 0, stream_out = 0;
  for (int i = 0; i < 1000; ++i) {
    flood_out += r.in(forward(kB, sealed), kAddrA, 1.0).has_value() ? 1u : 0u;
    if (i % 100 == 0) stream_out += r.in(forward(kA, sealed), kAddrB, 1.0).has_value() ? 1u : 0u;
  }
  EXPECT_LE(flood_out, 30u);  // the burst and what one second refills
  EXPECT_EQ(stream_out, 10u);
  EXPECT_GT(r.drops(Drop::SourceOverBudget), 900u);
}

TEST(RelayCore, OpenModeTakesAnyTicketButStillProbes) {
  RelaySettings s;
  s.open_mode = true;
  Relay r(s);
  // A REGISTER too short to answer with a PROBE is dropped, not amplified.
  EXPECT_FALSE(r.in(register_frame(kA, {}), kAddrA));
  EXPECT_EQ(r.drops(Drop::TooSmallToProbe), 1u);
  const auto answer = r.in(register_frame(kA, std::vector<std::uint8_t>(8, 0)), kAddrA);
  ASSERT_TRUE(answer);
  EXPECT_EQ(wire::classify_relay_frame(answer->bytes)->type, wire::RelayFrameType::Probe);
}

}  // namespace
}  // namespace varnik::relay
