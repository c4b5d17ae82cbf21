#include "relay/relay_core.hpp"

#include <gtest/gtest.h>

#include <map>
#include <span>
#include <string_view>
#include <vector>

#include "relay/probe_token.hpp"
#include "relay/ticket.hpp"

namespace varnik::relay {
namespace {

namespace wire = akis::wire;

constexpr RelayKey kKey{7, 7, 7, 7, 7, 7, 7, 7, 1, 2, 3};
constexpr HashKey kHashKey{5, 4, 3, 2, 1};
constexpr std::int64_t kSeconds = 1'765'000'000;
constexpr wire::RelayId kA{'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a'};
constexpr wire::RelayId kB{'b', 'b', 'b', 'b', 'b', 'b', 'b', 'b'};
const platform::SocketAddress kAddrA = platform::Ipv4Endpoint{{127, 0, 0, 1}, 40001};
const platform::SocketAddress kAddrB = platform::Ipv4Endpoint{{127, 0, 0, 3}, 40002};
const platform::SocketAddress kSpoof = platform::Ipv4Endpoint{{127, 0, 0, 9}, 40001};

constexpr wire::RegisterNonce kNonce{'n', 'o', 'n', 'c', 'e'};

std::vector<std::uint8_t> register_frame(const wire::RelayId& id, common::Bytes ticket,
                                         const wire::RegisterNonce& nonce = kNonce) {
  std::vector<std::uint8_t> out(wire::kRegisterHeaderSize + ticket.size());
  out.resize(wire::build_register_frame(id, nonce, ticket, out));
  return out;
}
std::vector<std::uint8_t> probe_reply(const wire::RelayId& id, const wire::ProbeToken& token,
                                      const wire::RegisterNonce& nonce = kNonce) {
  std::vector<std::uint8_t> out(wire::kProbeReplySize);
  out.resize(wire::build_probe_reply_frame(id, token, nonce, out));
  return out;
}
std::vector<std::uint8_t> forward(const wire::RelayId& to, common::Bytes sealed) {
  std::vector<std::uint8_t> out(wire::kRelayAddressedHeaderSize + sealed.size());
  out.resize(wire::build_forward_frame(to, sealed, out));
  return out;
}

std::vector<std::uint8_t> room_put(const wire::RelayId& own, const wire::RoomCookie& cookie,
                                   const wire::RoomId& room, common::Bytes card) {
  std::vector<std::uint8_t> out(wire::kRoomPutHeaderSize + card.size());
  out.resize(wire::build_room_put_frame(own, cookie, room, card, out));
  return out;
}
std::vector<std::uint8_t> room_get(const wire::RelayId& own, const wire::RoomCookie& cookie,
                                   const wire::RoomId& room, std::uint8_t index) {
  std::vector<std::uint8_t> out(wire::kRoomGetSize);
  out.resize(wire::build_room_get_frame(own, cookie, room, index, out));
  return out;
}
// A sealed card as the relay sees it: bytes of a sealed card's size.
std::vector<std::uint8_t> card_of(std::uint8_t fill, std::size_t size = 120) {
  return std::vector<std::uint8_t>(size, fill);
}

// A core and a clock; `at` seconds into the run. Every answer is checked to be no larger than the
// datagram that caused it.
struct Relay {
  explicit Relay(RelaySettings s = {}) : core(kKey, kHashKey, s) {}
  std::optional<Outgoing> in(const std::vector<std::uint8_t>& d, const platform::SocketAddress& from,
                             double at = 0) {
    auto out =
        core.handle(d, from, static_cast<std::int64_t>(at * 1e6), kSeconds + static_cast<std::int64_t>(at));
    if (out) {
      EXPECT_LE(out->bytes.size(), d.size()) << "an answer larger than its request";
    }
    return out;
  }
  // What an engine does: REGISTER with a ticket for `room` (a name, or the id of the room it is
  // bound to), and a PROBE that comes back answered with its bytes. True when REGISTERED came back
  // (at once for a renewal), echoing the nonce; its cookie is kept for the id's room frames.
  bool join(const wire::RelayId& id, const platform::SocketAddress& from, double at = 0,
            std::string_view room = "") {
    return join_with(id, from, at, mint_ticket(kKey, kSeconds + 3600, room));
  }
  bool join(const wire::RelayId& id, const platform::SocketAddress& from, double at,
            const wire::RoomId& room) {
    return join_with(id, from, at, mint_room_ticket(kKey, kSeconds + 3600, room));
  }
  bool join_with(const wire::RelayId& id, const platform::SocketAddress& from, double at,
                 const std::vector<std::uint8_t>& ticket) {
    const auto answer = in(register_frame(id, ticket), from, at);
    if (!answer) return false;
    const auto frame = wire::classify_relay_frame(answer->bytes);
    if (frame->type == wire::RelayFrameType::Registered) return take_cookie(id, *answer);
    return answer_probe(id, from, *answer, at);
  }
  // Answers `probe` (a PROBE to `from`) as an engine does. True when REGISTERED came back.
  bool answer_probe(const wire::RelayId& id, const platform::SocketAddress& from, const Outgoing& probe,
                    double at) {
    const auto frame = wire::classify_relay_frame(probe.bytes);
    if (!frame || frame->type != wire::RelayFrameType::Probe || !(probe.to == from)) return false;
    wire::ProbeToken token{};
    std::copy(frame->payload.begin(), frame->payload.end(), token.begin());
    const auto reply = in(probe_reply(id, token), from, at);
    return reply && take_cookie(id, *reply);
  }
  bool take_cookie(const wire::RelayId& id, const Outgoing& answer) {
    const auto frame = wire::classify_relay_frame(answer.bytes);
    const auto registered = frame ? wire::split_registered(*frame) : std::nullopt;
    if (!registered) return false;
    EXPECT_EQ(registered->answers, kNonce) << "a REGISTERED echoes the nonce it answers";
    cookies[id] = registered->cookie;
    return true;
  }
  // A FORWARD to `to` from `from`: where its DELIVER went, if anywhere.
  std::optional<platform::SocketAddress> deliver(const wire::RelayId& to, const platform::SocketAddress& from,
                                                 double at) {
    const auto out = in(forward(to, std::vector<std::uint8_t>(60, 0x42)), from, at);
    if (!out) return std::nullopt;
    return out->to;
  }
  std::uint64_t drops(Drop d) const { return core.counters().drops[static_cast<std::size_t>(d)]; }
  std::uint64_t all_drops() const {
    std::uint64_t n = 0;
    for (const auto d : core.counters().drops)
      n += d;
    return n;
  }
  // A ROOM_PUT; true when nothing was answered (a ROOM_FULL is checked by the tests that want one).
  bool put(const wire::RelayId& id, const wire::RoomId& room, const std::vector<std::uint8_t>& card,
           const platform::SocketAddress& from, double at) {
    return !in(room_put(id, cookies[id], room, card), from, at);
  }
  // What a ROOM_GET is answered with: the ROOM_CARD's parts (card copied), if anything came back to
  // the sender.
  struct Card {
    std::uint8_t index, count;
    wire::RelayId id;
    std::vector<std::uint8_t> sealed;
  };
  std::optional<Card> get(const wire::RelayId& id, const wire::RoomId& room, std::uint8_t index,
                          const platform::SocketAddress& from, double at) {
    const auto out = in(room_get(id, cookies[id], room, index), from, at);
    if (!out) return std::nullopt;
    EXPECT_EQ(out->to, from);
    const auto frame = wire::classify_relay_frame(out->bytes);
    const auto card = frame ? wire::split_room_card(*frame) : std::nullopt;
    if (!card) {
      ADD_FAILURE() << "a ROOM_GET answered with something else";
      return std::nullopt;
    }
    return Card{card->index, card->count, card->id, {card->card.begin(), card->card.end()}};
  }
  // The members of `room` as `reader` reads them, in order (empty when not answered).
  std::vector<wire::RelayId> members(const wire::RelayId& reader, const wire::RoomId& room,
                                     const platform::SocketAddress& from, double at) {
    std::vector<wire::RelayId> ids;
    const auto first = get(reader, room, 0, from, at);
    if (!first) return ids;
    ids.push_back(first->id);
    for (std::uint8_t i = 1; i < first->count; ++i) {
      const auto c = get(reader, room, i, from, at);
      if (!c) break;
      EXPECT_EQ(c->count, first->count);
      ids.push_back(c->id);
    }
    return ids;
  }
  RelayCore core;
  std::map<wire::RelayId, wire::RoomCookie> cookies;  // of each id's latest REGISTERED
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
  // The same id from another address while A renews it is refused, not even probed, and the
  // registration stays where it was.
  EXPECT_FALSE(r.in(register_frame(kA, ticket), kSpoof, 6));
  EXPECT_EQ(r.drops(Drop::IdLiveElsewhere), 1u);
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
  // A flood from one source is cut to its budget; the other engine's stream is not. So is a flood
  // from every port of one host: one host, one budget.
  const std::vector<std::uint8_t> sealed(50, 1);
  const auto port_of_a = [](int i) -> platform::SocketAddress {
    return platform::Ipv4Endpoint{{127, 0, 0, 1}, static_cast<std::uint16_t>(20000 + i)};
  };
  for (const bool many_ports : {false, true}) {
    std::size_t flood_out = 0, stream_out = 0;
    const double at = many_ports ? 10.0 : 1.0;
    const auto dropped = r.drops(Drop::SourceOverBudget);
    for (int i = 0; i < 1000; ++i) {
      flood_out += r.in(forward(kB, sealed), many_ports ? port_of_a(i) : kAddrA, at).has_value() ? 1u : 0u;
      if (i % 100 == 0) stream_out += r.in(forward(kA, sealed), kAddrB, at).has_value() ? 1u : 0u;
    }
    EXPECT_LE(flood_out, 30u) << many_ports;  // the burst and what one second refills
    EXPECT_EQ(stream_out, 10u) << many_ports;
    EXPECT_GT(r.drops(Drop::SourceOverBudget) - dropped, 900u) << many_ports;
  }
  // Lapsed registrations make way for new ones, found within the second after without a sweep.
  ASSERT_TRUE(r.join(kB, kAddrB, 25));
  EXPECT_FALSE(r.join(wire::RelayId{'c'}, kSpoof, 30.5)) << "A lapsed at 30, found by 31";
  EXPECT_TRUE(r.join(wire::RelayId{'c'}, kSpoof, 31));
  EXPECT_EQ(r.core.registrations(), 2u);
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

platform::SocketAddress v4(std::uint8_t host, std::uint16_t port) {
  return platform::Ipv4Endpoint{{10, 0, 0, host}, port};
}

// The takeover: a ticket holder who knows the engine's id (it travels in invite codes) registers it
// five times a second from its own address and answers every PROBE, while the engine renews every
// 5 s and answers its PROBEs too. A third engine forwards to the id about 44 times a second.
TEST(RelayCore, ALiveIdStaysWithTheAddressThatRenewsIt) {
  Relay r;
  const auto engine = v4(1, 5000), taker = v4(66, 6000), sender = v4(2, 5000);
  const wire::RelayId kSender{'s'};
  ASSERT_TRUE(r.join(kA, engine, 0));
  ASSERT_TRUE(r.join(kSender, sender, 0));
  std::size_t sent = 0, to_engine = 0, to_taker = 0;
  for (int ms = 1; ms <= 6000; ++ms) {
    const double at = ms / 1000.0;
    if (ms % 5000 == 0) {
      EXPECT_TRUE(r.join(kA, engine, at)) << "the engine's renewal at " << at;
    }
    if (ms % 200 == 0) {
      EXPECT_FALSE(r.join(kA, taker, at)) << "the taker got the id at " << at;
    }
    if (ms % 23 == 0) {
      ++sent;
      const auto to = r.deliver(kA, sender, at);
      to_engine += to && *to == engine ? 1u : 0u;
      to_taker += to && *to == taker ? 1u : 0u;
    }
  }
  EXPECT_EQ(sent, 260u);
  EXPECT_EQ(to_taker, 0u);
  EXPECT_GE(to_engine, sent * 9 / 10);
  EXPECT_EQ(r.drops(Drop::IdLiveElsewhere), 30u) << "every REGISTER of the taker, none probed";
  EXPECT_EQ(r.core.counters().probes, 2u) << "the two joins only";

  // A PROBE taken while the engine was silent is refused when it comes back after the engine
  // renewed: the reply is checked again.
  Relay late;
  ASSERT_TRUE(late.join(kA, engine, 0));
  const auto probe =
      late.in(register_frame(kA, mint_ticket(kKey, kSeconds + 3600, "")), taker, 10.5);  // silent 10.5 s
  ASSERT_TRUE(probe);
  const std::vector<std::uint8_t> probe_bytes(probe->bytes.begin(), probe->bytes.end());
  ASSERT_TRUE(late.join(kA, engine, 10.6));
  EXPECT_FALSE(late.answer_probe(kA, taker, Outgoing{taker, probe_bytes}, 10.7));
  EXPECT_EQ(late.drops(Drop::WrongProbe), 0u);
  EXPECT_EQ(late.drops(Drop::IdLiveElsewhere), 1u);
  EXPECT_EQ(late.deliver(kA, v4(1, 5000), 10.8), engine);
}

// A NAT that maps the engine to a new port (or a new address) at 12 s: the old address falls
// silent and the engine renews from the new one every 5 s. It is served there within 15 s.
TEST(RelayCore, AnIdMovesOnceItsAddressHasFallenSilent) {
  struct Case {
    const char* name;
    platform::SocketAddress moved_to;
  } cases[] = {{"another port", v4(1, 5999)}, {"another address", v4(7, 5000)}};
  for (const auto& c : cases) {
    Relay r;
    const auto before = v4(1, 5000), sender = v4(2, 5000);
    const wire::RelayId kSender{'s'};
    ASSERT_TRUE(r.join(kA, before, 0));
    ASSERT_TRUE(r.join(kSender, sender, 0));
    double first_at_new = -1;
    for (int ms = 100; ms <= 40'000; ms += 100) {
      const double at = ms / 1000.0;
      if (ms % 5000 == 0) {
        r.join(kA, at < 12 ? before : c.moved_to, at);
        r.join(kSender, sender, at);
      }
      const auto to = r.deliver(kA, sender, at);
      if (first_at_new >= 0) {
        EXPECT_TRUE(to && *to == c.moved_to) << c.name << ": not to the new address at " << at;
      }
      if (to && *to == c.moved_to && first_at_new < 0) first_at_new = at;
    }
    EXPECT_GT(first_at_new, 12) << c.name;
    EXPECT_LE(first_at_new, 12 + 15) << c.name;
    EXPECT_EQ(r.core.registrations_from(before), c.moved_to == v4(1, 5999) ? 1u : 0u) << c.name;
  }
}

TEST(RelayCore, OneHostOrOneRoomCannotFillTheTable) {
  enum class From { OneHost, OneIpv6Network, HostEach };
  struct Case {
    const char* name;
    std::size_t ids;
    From from;
    const char* room;
    bool replies_last;  // every REGISTER first, then every PROBE answered
    std::size_t registered;
    Drop refused_as;
  } cases[] = {
      {"one host, 600 ports", 600, From::OneHost, "", false, 16, Drop::AddressFull},
      {"one host, PROBEs answered last", 600, From::OneHost, "", true, 16, Drop::AddressFull},
      {"one /64, 1100 addresses", 1100, From::OneIpv6Network, "", false, 16, Drop::AddressFull},
      {"one room, 100 hosts", 100, From::HostEach, "band", false, 64, Drop::RoomFull},
      {"one room, PROBEs answered last", 100, From::HostEach, "band", true, 64, Drop::RoomFull},
  };
  const auto address = [](From from, std::size_t i) -> platform::SocketAddress {
    const auto hi = static_cast<std::uint8_t>(i >> 8), lo = static_cast<std::uint8_t>(i);
    switch (from) {
      case From::OneHost:
        return v4(9, static_cast<std::uint16_t>(1000 + i));
      case From::OneIpv6Network:
        return platform::Ipv6Endpoint{{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 7, 0x12, 0x34, hi, lo, 0, 0, hi, lo},
                                      4000};
      case From::HostEach:
        break;
    }
    return platform::Ipv4Endpoint{{10, 1, hi, lo}, 4000};
  };
  for (const auto& c : cases) {
    Relay r;
    const auto ticket = mint_ticket(kKey, kSeconds + 3600, c.room);
    struct Held {
      wire::RelayId id;
      platform::SocketAddress to;
      std::vector<std::uint8_t> bytes;  // a copy: what the core answers lives only until its next call
    };
    std::vector<Held> held;
    std::size_t registered = 0;
    for (std::size_t i = 0; i < c.ids; ++i) {
      const wire::RelayId id{'x', static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8)};
      const platform::SocketAddress from = address(c.from, i);
      const auto probe = r.in(register_frame(id, ticket), from, 1);
      if (!probe) continue;
      if (c.replies_last)
        held.push_back({id, probe->to, {probe->bytes.begin(), probe->bytes.end()}});
      else
        registered += r.answer_probe(id, from, *probe, 1) ? 1u : 0u;
    }
    for (const auto& h : held)
      registered += r.answer_probe(h.id, h.to, Outgoing{h.to, h.bytes}, 2) ? 1u : 0u;
    EXPECT_EQ(registered, c.registered) << c.name;
    EXPECT_EQ(r.core.registrations(), c.registered) << c.name;
    EXPECT_EQ(r.drops(c.refused_as), c.ids - c.registered) << c.name;
    // A fresh engine, from elsewhere and with a ticket of no room, still registers.
    EXPECT_TRUE(r.join(kA, kAddrA, 3)) << c.name;
  }
}

// The host and room counts follow every way a registration comes and goes.
TEST(RelayCore, CountsFollowRegistrationsAsTheyComeMoveLapseAndAreSwept) {
  Relay r;
  const wire::RelayId kC{'c'};
  const RoomTag band = room_tag(kKey, "band");
  enum class Event { Join, Lapse, Sweep };
  struct Step {
    const char* name;
    Event event;
    wire::RelayId id;
    platform::SocketAddress at;
    const char* room;
    double seconds;
    std::size_t host1, host2, in_band, total;
  } steps[] = {
      {"A joins on host 1 in the band", Event::Join, kA, v4(1, 1), "band", 0, 1, 0, 1, 1},
      {"B joins on host 1 in the band", Event::Join, kB, v4(1, 2), "band", 0, 2, 0, 2, 2},
      {"C joins on host 2, no room", Event::Join, kC, v4(2, 1), "", 0, 2, 1, 2, 3},
      {"A renews", Event::Join, kA, v4(1, 1), "band", 11, 2, 1, 2, 3},
      {"B moves to host 2", Event::Join, kB, v4(2, 2), "band", 12, 1, 2, 2, 3},
      {"A moves within host 1", Event::Join, kA, v4(1, 3), "band", 22, 1, 2, 2, 3},
      {"C lapses, met by a FORWARD", Event::Lapse, kC, v4(2, 1), "", 31, 1, 1, 2, 2},
      {"B lapses, swept", Event::Sweep, kB, v4(2, 2), "", 43, 1, 0, 1, 1},
      {"B joins again, no room", Event::Join, kB, v4(2, 2), "", 44, 1, 1, 1, 2},
      {"A, lapsed, joins on host 2, no room", Event::Join, kA, v4(2, 3), "", 55, 0, 2, 0, 2},
      {"everything swept", Event::Sweep, kA, v4(2, 3), "", 200, 0, 0, 0, 0},
  };
  for (const auto& s : steps) {
    switch (s.event) {
      case Event::Join:
        EXPECT_TRUE(r.join(s.id, s.at, s.seconds, s.room)) << s.name;
        break;
      case Event::Lapse:
        EXPECT_FALSE(r.deliver(s.id, v4(1, 3), s.seconds)) << s.name;
        break;
      case Event::Sweep:
        r.core.sweep(static_cast<std::int64_t>(s.seconds * 1e6));
        break;
    }
    EXPECT_EQ(r.core.registrations_from(v4(1, 9)), s.host1) << s.name;
    EXPECT_EQ(r.core.registrations_from(v4(2, 9)), s.host2) << s.name;
    EXPECT_EQ(r.core.registrations_in(band), s.in_band) << s.name;
    EXPECT_EQ(r.core.registrations(), s.total) << s.name;
  }
}

// Two engines behind one address (one socket, two ids): when one of them moves away, the other's
// FORWARDs are still taken from there.
TEST(RelayCore, AnAddressKeepsEveryIdProvenThere) {
  Relay r;
  const auto shared = v4(1, 5000), moved = v4(3, 5000), peer = v4(2, 5000);
  ASSERT_TRUE(r.join(kA, shared, 0));
  ASSERT_TRUE(r.join(kB, shared, 0));
  ASSERT_TRUE(r.join(wire::RelayId{'p'}, peer, 0));
  for (const double at : {5.0, 10.0, 15.0}) {
    ASSERT_TRUE(r.join(kA, shared, at));
    ASSERT_TRUE(r.join(wire::RelayId{'p'}, peer, at));
  }
  ASSERT_TRUE(r.join(kB, moved, 15));  // B fell silent at 0 and comes back from elsewhere
  EXPECT_EQ(r.deliver(wire::RelayId{'p'}, shared, 16), peer) << "A's FORWARD from the shared address";
  EXPECT_EQ(r.deliver(kB, shared, 16), moved);
  EXPECT_EQ(r.deliver(kA, moved, 16), shared);
  EXPECT_EQ(r.drops(Drop::UnregisteredSource), 0u);
}

// A FORWARD longer than the largest sealed packet is dropped as such before it costs the sender's
// or the destination's budget, and is never counted as delivered.
TEST(RelayCore, OversizedForwardsAreDroppedBeforeAnyBudget) {
  RelaySettings s;
  s.source_burst = 3;  // a join takes two
  s.destination_burst = 1;
  s.source_rate = s.destination_rate = 0.001;
  const std::size_t largest = wire::kMaxForwardSize - wire::kRelayAddressedHeaderSize;
  struct Case {
    const char* name;
    std::size_t sealed;
    bool delivered;
  } cases[] = {
      {"one byte over", largest + 1, false},
      {"what no DELIVER buffer holds", 1477 - wire::kRelayAddressedHeaderSize, false},
      {"a jumbo cut to the receive buffer", 2048 - wire::kRelayAddressedHeaderSize, false},
      {"the largest", largest, true},
  };
  for (const auto& c : cases) {
    Relay r(s);
    ASSERT_TRUE(r.join(kA, kAddrA, 0));
    ASSERT_TRUE(r.join(kB, kAddrB, 0));
    const auto sent = r.in(forward(kA, std::vector<std::uint8_t>(c.sealed, 7)), kAddrB, 1);
    EXPECT_EQ(sent.has_value(), c.delivered) << c.name;
    EXPECT_EQ(r.core.counters().delivered, c.delivered ? 1u : 0u) << c.name;
    EXPECT_EQ(r.drops(Drop::ForwardTooLarge), c.delivered ? 0u : 1u) << c.name;
    if (sent) {
      EXPECT_EQ(sent->bytes.size(), c.sealed + wire::kRelayHeaderSize) << c.name;
    } else {
      // Had it cost B's last token or A's only one, this would be dropped.
      EXPECT_TRUE(r.in(forward(kA, std::vector<std::uint8_t>(40, 1)), kAddrB, 1)) << c.name;
    }
  }
}

// Source budgets share buckets by a hash keyed at start: an address that shares an engine's
// bucket under one key does not under another, so nobody outside can pick one.
TEST(RelayCore, SourceBucketsDependOnTheKey) {
  RelaySettings s;
  s.source_rate = 30;
  s.source_burst = 30;
  const HashKey other{9, 9, 9};
  Relay first(s);
  RelayCore second(kKey, other, s);
  const auto engine = v4(1, 5000);
  std::optional<platform::SocketAddress> same;
  for (std::uint32_t host = 1; host < 65536 && !same; ++host) {
    const platform::SocketAddress a = platform::Ipv4Endpoint{
        {10, 9, static_cast<std::uint8_t>(host >> 8), static_cast<std::uint8_t>(host)}, 6000};
    if (first.core.source_bucket(a) == first.core.source_bucket(engine)) same = a;
  }
  ASSERT_TRUE(same) << "no host of 10.9/16 shares the engine's bucket under the first key";
  EXPECT_NE(second.source_bucket(*same), second.source_bucket(engine));

  // Under the first key the stranger's garbage spends the engine's budget; under the other not.
  for (RelayCore* core : {&first.core, &second}) {
    for (int i = 0; i < 100; ++i)
      core->handle(std::vector<std::uint8_t>{'V', 'R', 'A', '1', 3, 1, 2, 3, 4, 5, 6, 7, 8, 9}, *same, 1000,
                   kSeconds);
  }
  const auto ticket = mint_ticket(kKey, kSeconds + 3600, "");
  EXPECT_FALSE(first.core.handle(register_frame(kA, ticket), engine, 1000, kSeconds));
  EXPECT_TRUE(second.handle(register_frame(kA, ticket), engine, 1000, kSeconds));
}

constexpr wire::RoomId kRoom{'r', 'o', 'o', 'm'};
constexpr wire::RoomId kOtherRoom{'o', 't', 'h', 'e', 'r'};
constexpr wire::RelayId kC{'c', 'c', 'c', 'c', 'c', 'c', 'c', 'c'};
const platform::SocketAddress kAddrC = platform::Ipv4Endpoint{{127, 0, 0, 2}, 40003};

TEST(RelayRooms, MembersPutTheirCardsAndReadEachOthersInOrder) {
  Relay r;
  ASSERT_TRUE(r.join(kA, kAddrA, 0, kRoom));
  ASSERT_TRUE(r.join(kB, kAddrB, 0, kRoom));
  ASSERT_TRUE(r.join(kC, kAddrC, 0, kRoom));
  EXPECT_TRUE(r.put(kA, kRoom, card_of('A'), kAddrA, 1));
  EXPECT_TRUE(r.put(kB, kRoom, card_of('B', wire::kMaxSealedCardSize), kAddrB, 1));
  EXPECT_TRUE(r.put(kC, kRoom, card_of('C', wire::kMinSealedCardSize), kAddrC, 1));
  EXPECT_EQ(r.core.rooms(), 1u);
  EXPECT_EQ(r.core.cards(), 3u);

  const auto b = r.get(kA, kRoom, 1, kAddrA, 2);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->index, 1);
  EXPECT_EQ(b->count, 3);
  EXPECT_EQ(b->id, kB);
  EXPECT_EQ(b->sealed, card_of('B', wire::kMaxSealedCardSize)) << "the card as it was put, byte for byte";
  EXPECT_EQ(r.members(kC, kRoom, kAddrC, 2), (std::vector{kA, kB, kC}));
  EXPECT_FALSE(r.get(kA, kRoom, 3, kAddrA, 2)) << "past the count";
  EXPECT_EQ(r.drops(Drop::NoSuchCard), 1u);

  // A put again replaces the member's card in its place; the others keep theirs.
  EXPECT_TRUE(r.put(kB, kRoom, card_of('b'), kAddrB, 3));
  EXPECT_EQ(r.get(kC, kRoom, 1, kAddrC, 3)->sealed, card_of('b'));
  EXPECT_EQ(r.get(kC, kRoom, 0, kAddrC, 3)->sealed, card_of('A'));
  EXPECT_EQ(r.core.cards(), 3u);
  // An empty card leaves: the others close up, and the last to leave takes the room along.
  EXPECT_TRUE(r.put(kA, kRoom, {}, kAddrA, 4));
  EXPECT_EQ(r.members(kB, kRoom, kAddrB, 4), (std::vector{kB, kC}));
  EXPECT_FALSE(r.get(kA, kRoom, 0, kAddrA, 4)) << "gone from the room, so no longer told";
  EXPECT_TRUE(r.put(kB, kRoom, {}, kAddrB, 4));
  EXPECT_TRUE(r.put(kB, kRoom, {}, kAddrB, 4)) << "leaving twice is no harm";
  EXPECT_TRUE(r.put(kC, kRoom, {}, kAddrC, 4));
  EXPECT_EQ(r.core.rooms(), 0u);
  EXPECT_EQ(r.core.cards(), 0u);
  EXPECT_EQ(r.core.counters().cards_put, 4u);
  EXPECT_EQ(r.core.counters().cards_sent, 8u);
  EXPECT_EQ(r.all_drops(), r.drops(Drop::NoSuchCard) + r.drops(Drop::NotInRoom));
}

// Who gets nothing, and why: each datagram is dropped, counted once, answered with nothing, and
// leaves the room as it was (A and B in kRoom, D registered for kRoom without a card, E for another
// room, F with a ticket bound to no room).
TEST(RelayRooms, StrangersSpoofersAndOtherTicketsGetNothing) {
  const wire::RelayId kD{'d'}, kE{'e'}, kF{'f'}, kNobody{'n'};
  const platform::SocketAddress kAddrD = platform::Ipv4Endpoint{{127, 0, 0, 4}, 40004};
  const platform::SocketAddress kAddrE = platform::Ipv4Endpoint{{127, 0, 0, 5}, 40005};
  const platform::SocketAddress kAddrF = platform::Ipv4Endpoint{{127, 0, 0, 6}, 40006};
  // Cookies no spoofer can do better than: none, A's of a minute ago, and A's own.
  const wire::RoomCookie kNone{};
  const auto old = room_cookie(kKey, kA, kAddrA, kSeconds - 60);
  const auto a_now = room_cookie(kKey, kA, kAddrA, kSeconds + 2);
  // Cards of sizes that no builder makes, written by hand.
  const auto raw_put = [](const wire::RelayId& id, const wire::RoomCookie& cookie, std::size_t card) {
    std::vector<std::uint8_t> d = room_put(id, cookie, kRoom, {});
    d.resize(d.size() + card, 0x77);
    return d;
  };
  struct Case {
    const char* name;
    std::vector<std::uint8_t> datagram;  // with the sender's own cookie where `own` is set
    platform::SocketAddress from;
    Drop why;
  };
  {
    Relay r;
    ASSERT_TRUE(r.join(kA, kAddrA, 0, kRoom));
    ASSERT_TRUE(r.join(kB, kAddrB, 0, kRoom));
    ASSERT_TRUE(r.join(kD, kAddrD, 0, kRoom));
    ASSERT_TRUE(r.join(kE, kAddrE, 0, kOtherRoom));
    ASSERT_TRUE(r.join(kF, kAddrF, 0, "band"));
    const auto cookie = [&](const wire::RelayId& id) { return r.cookies[id]; };
    const Case strangers[] = {
        {"a put from an id nobody registered", room_put(kNobody, kNone, kRoom, card_of('n')), kAddrD,
         Drop::RoomStranger},
        {"a put in A's name from another address", room_put(kA, a_now, kRoom, card_of('x')), kSpoof,
         Drop::RoomStranger},
        {"a leave in A's name from B's address", room_put(kA, a_now, kRoom, {}), kAddrB, Drop::RoomStranger},
        {"a get in A's name from another address", room_get(kA, a_now, kRoom, 0), kSpoof, Drop::RoomStranger},
        {"a get from an id nobody registered", room_get(kNobody, kNone, kRoom, 0), kAddrD,
         Drop::RoomStranger},
    };
    const Case spoofers[] = {
        {"a leave from A's address without the cookie", room_put(kA, kNone, kRoom, {}), kAddrA,
         Drop::StaleCookie},
        {"a card replaced from A's address without the cookie", room_put(kA, kNone, kRoom, card_of('x')),
         kAddrA, Drop::StaleCookie},
        {"A's card replayed with the cookie of a minute ago", room_put(kA, old, kRoom, card_of('A')), kAddrA,
         Drop::StaleCookie},
        {"A's leave replayed with the cookie of a minute ago", room_put(kA, old, kRoom, {}), kAddrA,
         Drop::StaleCookie},
        {"B's card with A's cookie", room_put(kB, a_now, kRoom, card_of('x')), kAddrB, Drop::StaleCookie},
        {"a get from A's address without the cookie", room_get(kA, kNone, kRoom, 0), kAddrA,
         Drop::StaleCookie},
    };
    const Case others[] = {
        {"a card from a ticket of another room", room_put(kE, cookie(kE), kRoom, card_of('E')), kAddrE,
         Drop::RoomNotOnTicket},
        {"a get from a ticket of another room", room_get(kE, cookie(kE), kRoom, 0), kAddrE,
         Drop::RoomNotOnTicket},
        {"a card from a ticket bound to no room", room_put(kF, cookie(kF), kRoom, card_of('F')), kAddrF,
         Drop::RoomNotOnTicket},
        {"a get from a ticket bound to no room", room_get(kF, cookie(kF), kRoom, 1), kAddrF,
         Drop::RoomNotOnTicket},
        {"a member's get for another room", room_get(kA, cookie(kA), kOtherRoom, 0), kAddrA,
         Drop::RoomNotOnTicket},
        {"a get from the room's ticket with no card there", room_get(kD, cookie(kD), kRoom, 0), kAddrD,
         Drop::NotInRoom},
        {"a card of one byte", raw_put(kD, cookie(kD), 1), kAddrD, Drop::BadCardSize},
        {"a card one byte short of a sealed one", raw_put(kD, cookie(kD), wire::kMinSealedCardSize - 1),
         kAddrD, Drop::BadCardSize},
        {"a card one byte over the largest", raw_put(kD, cookie(kD), wire::kMaxSealedCardSize + 1), kAddrD,
         Drop::BadCardSize},
    };
    ASSERT_TRUE(r.put(kA, kRoom, card_of('A'), kAddrA, 1));
    ASSERT_TRUE(r.put(kB, kRoom, card_of('B'), kAddrB, 1));
    std::vector<const Case*> cases;
    for (const auto list :
         {std::span<const Case>(strangers), std::span<const Case>(spoofers), std::span<const Case>(others)})
      for (const auto& c : list)
        cases.push_back(&c);
    std::uint64_t dropped = 0;
    for (const Case* c : cases) {
      const auto before = r.drops(c->why);
      EXPECT_FALSE(r.in(c->datagram, c->from, 2)) << c->name;
      EXPECT_EQ(r.drops(c->why), before + 1) << c->name;
      EXPECT_EQ(r.all_drops(), ++dropped) << c->name;
      EXPECT_EQ(r.core.rooms(), 1u) << c->name;
      EXPECT_EQ(r.core.cards(), 2u) << c->name;
    }
    EXPECT_EQ(r.members(kB, kRoom, kAddrB, 3), (std::vector{kA, kB}));
    EXPECT_EQ(r.get(kB, kRoom, 0, kAddrB, 3)->sealed, card_of('A')) << "A's card as A put it";
    EXPECT_EQ(r.core.counters().cards_put, 2u);
  }
}

// Whoever holds a ticket of another room learns nothing about a room: whether it exists, is full,
// or the relay's table is, its frames for it are dropped alike, unanswered.
TEST(RelayRooms, NoTicketOfAnotherRoomTellsWhetherARoomExists) {
  enum class State { NoSuchRoom, Room, FullRoom, FullTable };
  const auto member = [](std::size_t i) { return wire::RelayId{'m', static_cast<std::uint8_t>(i)}; };
  const auto at = [](std::size_t i) -> platform::SocketAddress {
    return platform::Ipv4Endpoint{{10, 3, 0, static_cast<std::uint8_t>(i + 1)}, 4000};
  };
  const platform::SocketAddress outsider = platform::Ipv4Endpoint{{10, 4, 0, 1}, 4000};
  const wire::RelayId kE{'e'};
  for (const State state : {State::NoSuchRoom, State::Room, State::FullRoom, State::FullTable}) {
    RelaySettings settings;
    settings.max_rooms = 1;
    Relay r(settings);
    const wire::RoomId held = state == State::FullTable ? kOtherRoom : kRoom;
    const std::size_t members = state == State::NoSuchRoom ? 0
                                : state == State::FullRoom ? kMaxCardsPerRoom
                                                           : 1;
    for (std::size_t i = 0; i < members; ++i) {
      ASSERT_TRUE(r.join(member(i), at(i), 0, held));
      ASSERT_TRUE(r.put(member(i), held, card_of('m'), at(i), 0));
    }
    ASSERT_TRUE(r.join(kE, outsider, 0, wire::RoomId{'x'}));
    const auto cookie = r.cookies[kE];
    const auto before = r.core.counters();
    EXPECT_FALSE(r.in(room_put(kE, cookie, kRoom, card_of('E')), outsider, 1));
    EXPECT_FALSE(r.in(room_get(kE, cookie, kRoom, 0), outsider, 1));
    EXPECT_EQ(r.drops(Drop::RoomNotOnTicket), 2u) << static_cast<int>(state);
    EXPECT_EQ(r.all_drops(), 2u) << static_cast<int>(state);
    EXPECT_EQ(r.core.counters().cards_put, before.cards_put);
    EXPECT_EQ(r.core.cards(), members);
  }
}

// A room's band against a ticket holder of another room who floods it, and a member whose NAT maps
// it anew: the band keeps its seats and the member its card, with a new cookie at the new address.
TEST(RelayRooms, TheBandKeepsItsSeats) {
  Relay r;
  const auto before = v4(1, 5000), after = v4(1, 5999);
  ASSERT_TRUE(r.join(kA, before, 0, kRoom));
  ASSERT_TRUE(r.join(kB, kAddrB, 0, kRoom));
  ASSERT_TRUE(r.put(kA, kRoom, card_of('A'), before, 0));
  ASSERT_TRUE(r.put(kB, kRoom, card_of('B'), kAddrB, 0));
  // Sixteen engines of one host with a ticket of another room try for the seats.
  for (std::uint16_t i = 0; i < 16; ++i) {
    const wire::RelayId id{'t', static_cast<std::uint8_t>(i)};
    ASSERT_TRUE(r.join(id, v4(66, static_cast<std::uint16_t>(7000 + i)), 1, kOtherRoom));
    EXPECT_TRUE(r.put(id, kRoom, card_of('t'), v4(66, static_cast<std::uint16_t>(7000 + i)), 1));
  }
  EXPECT_EQ(r.drops(Drop::RoomNotOnTicket), 16u);
  const auto old_cookie = r.cookies[kA];
  // A's NAT maps it anew after its join at 0: its old address falls silent, and once it has missed
  // two renewals A is proven anew at the new one.
  EXPECT_FALSE(r.join(kA, after, 5, kRoom)) << "the old address renewed within 10 s";
  ASSERT_TRUE(r.join(kB, kAddrB, 5, kRoom));
  ASSERT_TRUE(r.join(kA, after, 15, kRoom));
  EXPECT_NE(r.cookies[kA], old_cookie);
  EXPECT_EQ(r.members(kB, kRoom, kAddrB, 15), (std::vector{kA, kB})) << "A's card kept its seat";
  // The old cookie does not speak for A at its new address, and the old address not at all.
  EXPECT_FALSE(r.in(room_put(kA, old_cookie, kRoom, {}), after, 16));
  EXPECT_FALSE(r.in(room_put(kA, r.cookies[kA], kRoom, {}), before, 16));
  EXPECT_EQ(r.drops(Drop::StaleCookie), 1u);
  EXPECT_EQ(r.drops(Drop::RoomStranger), 1u);
  EXPECT_TRUE(r.put(kA, kRoom, card_of('a'), after, 16));
  EXPECT_EQ(r.get(kB, kRoom, 0, kAddrB, 16)->sealed, card_of('a'));
  EXPECT_EQ(r.members(kA, kRoom, after, 16), (std::vector{kA, kB}));
}

// A REGISTER with a ticket of another room renews the registration for that room: its cards go,
// since its ticket no longer names their room, and it may leave the old room all the same.
TEST(RelayRooms, ARenewalWithAnotherRoomsTicketMovesTheRegistration) {
  Relay r;
  ASSERT_TRUE(r.join(kA, kAddrA, 0, kRoom));
  ASSERT_TRUE(r.join(kB, kAddrB, 0, kRoom));
  ASSERT_TRUE(r.put(kA, kRoom, card_of('A'), kAddrA, 0));
  ASSERT_TRUE(r.put(kB, kRoom, card_of('B'), kAddrB, 0));
  ASSERT_TRUE(r.join(kA, kAddrA, 1, kOtherRoom));
  EXPECT_EQ(r.core.registrations_in(bound_room_tag(kKey, kRoom)), 1u);
  EXPECT_EQ(r.core.registrations_in(bound_room_tag(kKey, kOtherRoom)), 1u);
  EXPECT_EQ(r.members(kB, kRoom, kAddrB, 1), (std::vector{kB}));
  EXPECT_TRUE(r.put(kA, kRoom, {}, kAddrA, 1)) << "a leave is taken, and answered with nothing";
  EXPECT_EQ(r.all_drops(), 0u);
  EXPECT_TRUE(r.put(kA, kRoom, card_of('A'), kAddrA, 1));
  EXPECT_EQ(r.drops(Drop::RoomNotOnTicket), 1u);
  EXPECT_TRUE(r.put(kA, kOtherRoom, card_of('A'), kAddrA, 1));
  EXPECT_EQ(r.members(kA, kOtherRoom, kAddrA, 1), (std::vector{kA}));
}

// A card lapses 30 s after its last put, and with the registration it was put under when that
// lapses; a registration that moves to another address keeps its cards.
TEST(RelayRooms, CardsLapseByTimeAndWithTheirRegistration) {
  enum class Do { Join, Put, Sweep, Look };
  struct Step {
    const char* name;
    Do what;
    wire::RelayId id;
    platform::SocketAddress at;
    double seconds;
    std::vector<wire::RelayId> seen_by_c;  // the room as C reads it afterwards
  };
  const auto moved = platform::Ipv4Endpoint{{127, 0, 0, 7}, 40001};
  const std::vector<Step> steps = {
      {"C puts", Do::Put, kC, kAddrC, 0, {kC}},
      {"A puts", Do::Put, kA, kAddrA, 0, {kC, kA}},
      {"B puts", Do::Put, kB, kAddrB, 1, {kC, kA, kB}},
      {"A renews", Do::Join, kA, kAddrA, 25, {kC, kA, kB}},
      {"B renews", Do::Join, kB, kAddrB, 25, {kC, kA, kB}},
      {"C puts at 25", Do::Put, kC, kAddrC, 25, {kC, kA, kB}},
      {"B puts at 29.9", Do::Put, kB, kAddrB, 29.9, {kC, kA, kB}},
      {"C renews", Do::Join, kC, kAddrC, 29.5, {kC, kA, kB}},
      {"A's card, put at 0, lapses at 30 though A is registered", Do::Look, kC, kAddrC, 30, {kC, kB}},
      {"A puts again", Do::Put, kA, kAddrA, 31, {kC, kB, kA}},
      {"B falls silent and moves (its address renewed at 25); its card stays in its place",
       Do::Join,
       kB,
       moved,
       36,
       {kC, kB, kA}},
      {"B puts from there", Do::Put, kB, moved, 36, {kC, kB, kA}},
      {"C renews", Do::Join, kC, kAddrC, 50, {kC, kB, kA}},
      {"A's registration (renewed at 25) lapses at 55, its card put at 31 with it; C's, put at 25, has "
       "lapsed as well and comes back last",
       Do::Put,
       kC,
       kAddrC,
       55,
       {kB, kC}},
      {"swept at 67: B's card put at 36 lapses", Do::Sweep, kC, kAddrC, 67, {kC}},
  };
  Relay r;
  ASSERT_TRUE(r.join(kA, kAddrA, 0, kRoom));
  ASSERT_TRUE(r.join(kB, kAddrB, 0, kRoom));
  ASSERT_TRUE(r.join(kC, kAddrC, 0, kRoom));
  for (const auto& s : steps) {
    switch (s.what) {
      case Do::Join:
        EXPECT_TRUE(r.join(s.id, s.at, s.seconds, kRoom)) << s.name;
        break;
      case Do::Put:
        EXPECT_TRUE(r.put(s.id, kRoom, card_of(s.id[0]), s.at, s.seconds)) << s.name;
        break;
      case Do::Sweep:
        r.core.sweep(static_cast<std::int64_t>(s.seconds * 1e6));
        EXPECT_EQ(r.core.cards(), s.seen_by_c.size()) << s.name << ": swept before anyone asks";
        break;
      case Do::Look:
        break;
    }
    EXPECT_EQ(r.members(kC, kRoom, kAddrC, s.seconds), s.seen_by_c) << s.name;
  }
  // C's own card, put at 55, lapses at 85: then C is no member and hears nothing; the room is gone.
  ASSERT_TRUE(r.join(kC, kAddrC, 70, kRoom));
  EXPECT_FALSE(r.get(kC, kRoom, 0, kAddrC, 85));
  EXPECT_EQ(r.core.rooms(), 0u);
}

TEST(RelayRooms, SixteenCardsARoomAndBoundedRooms) {
  // Seventeen engines, each on a host of its own.
  const auto id = [](std::size_t i) { return wire::RelayId{'m', static_cast<std::uint8_t>(i)}; };
  const auto at = [](std::size_t i) -> platform::SocketAddress {
    return platform::Ipv4Endpoint{{10, 2, 0, static_cast<std::uint8_t>(i + 1)}, 4000};
  };
  Relay r;
  for (std::size_t i = 0; i < 17; ++i)
    ASSERT_TRUE(r.join(id(i), at(i), 0, kRoom));
  for (std::size_t i = 0; i < kMaxCardsPerRoom; ++i)
    ASSERT_TRUE(r.put(id(i), kRoom, card_of(static_cast<std::uint8_t>(i)), at(i), 1)) << i;
  const auto request = room_put(id(16), r.cookies[id(16)], kRoom, card_of(16, wire::kMinSealedCardSize));
  const auto told = r.in(request, at(16), 1);
  ASSERT_TRUE(told) << "the seventeenth is told";
  EXPECT_EQ(told->to, at(16));
  const auto full = wire::split_room_full(*wire::classify_relay_frame(told->bytes));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->room, kRoom);
  EXPECT_EQ(full->why, wire::RoomFullWhy::Members);
  EXPECT_EQ(r.drops(Drop::RoomMembersFull), 1u);
  EXPECT_FALSE(r.get(id(16), kRoom, 0, at(16), 1)) << "and reads nothing";
  EXPECT_EQ(r.members(id(0), kRoom, at(0), 1).size(), 16u);
  // A member's card put again is no new member; one who leaves makes room.
  EXPECT_TRUE(r.put(id(3), kRoom, card_of('3'), at(3), 2));
  EXPECT_TRUE(r.put(id(5), kRoom, {}, at(5), 2));
  EXPECT_TRUE(r.put(id(16), kRoom, card_of(16), at(16), 2));
  EXPECT_EQ(r.members(id(16), kRoom, at(16), 2).back(), id(16));

  // Rooms: two at most here; a third waits until a room's cards have lapsed. (In open mode, where
  // any registration may put cards in any room, and so in more than one.)
  RelaySettings s;
  s.open_mode = true;
  s.max_rooms = 2;
  Relay few(s);
  ASSERT_TRUE(few.join(kA, kAddrA));
  ASSERT_TRUE(few.join(kB, kAddrB));
  ASSERT_TRUE(few.put(kA, kRoom, card_of('A'), kAddrA, 0));
  ASSERT_TRUE(few.put(kA, kOtherRoom, card_of('A'), kAddrA, 10));
  const wire::RoomId third{'3'};
  const auto refused = few.in(room_put(kB, few.cookies[kB], third, card_of('B')), kAddrB, 20);
  ASSERT_TRUE(refused);
  EXPECT_EQ(wire::split_room_full(*wire::classify_relay_frame(refused->bytes))->why,
            wire::RoomFullWhy::Rooms);
  EXPECT_EQ(few.drops(Drop::RoomTableFull), 1u);
  ASSERT_TRUE(few.join(kA, kAddrA, 25));
  ASSERT_TRUE(few.join(kB, kAddrB, 25));
  EXPECT_FALSE(few.put(kB, third, card_of('B'), kAddrB, 30)) << "found lapsed within the second after";
  EXPECT_TRUE(few.put(kB, third, card_of('B'), kAddrB, 31)) << "kRoom's only card lapsed at 30";
  EXPECT_EQ(few.core.rooms(), 2u);

  // One id in at most max_rooms_per_id rooms, so that one engine cannot take the table.
  RelaySettings open;
  open.open_mode = true;
  Relay one(open);
  ASSERT_TRUE(one.join(kA, kAddrA));
  for (std::uint8_t room = 0; room < 4; ++room)
    EXPECT_TRUE(one.put(kA, wire::RoomId{room}, card_of('A'), kAddrA, 1)) << int{room};
  EXPECT_TRUE(one.put(kA, wire::RoomId{4}, card_of('A'), kAddrA, 1)) << "dropped, not answered";
  EXPECT_EQ(one.drops(Drop::TooManyRooms), 1u);
  EXPECT_EQ(one.core.rooms(), 4u);
  EXPECT_TRUE(one.put(kA, wire::RoomId{0}, {}, kAddrA, 2));
  EXPECT_TRUE(one.put(kA, wire::RoomId{4}, card_of('A'), kAddrA, 2));
  EXPECT_EQ(one.core.rooms(), 4u);
  EXPECT_EQ(one.drops(Drop::TooManyRooms), 1u);
}

// The relay's room frames and everything before them in a ROOM_GET's place: none is answered, so
// no stranger can make the relay send what it sends to members.
TEST(RelayRooms, RoomFramesFromOutsideAreNotForARelay) {
  Relay r;
  ASSERT_TRUE(r.join(kA, kAddrA));
  std::vector<std::uint8_t> card(wire::kMaxRoomCardSize);
  card.resize(wire::build_room_card_frame(0, 1, kA, card_of('A'), card));
  std::vector<std::uint8_t> full(wire::kRoomFullSize);
  full.resize(wire::build_room_full_frame(kRoom, wire::RoomFullWhy::Members, full));
  std::vector<std::uint8_t> short_get = room_get(kA, r.cookies[kA], kRoom, 0);
  short_get.pop_back();
  EXPECT_FALSE(r.in(card, kAddrA));
  EXPECT_FALSE(r.in(full, kAddrA));
  EXPECT_FALSE(r.in(short_get, kAddrA));
  EXPECT_EQ(r.drops(Drop::NotForARelay), 2u);
  EXPECT_EQ(r.drops(Drop::NotARelayFrame), 1u);
}

}  // namespace
}  // namespace varnik::relay
