#include "akis/ag/room_roster.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "akis/wire/relay_frame.hpp"
#include "sifre/card_seal.hpp"

namespace varnik::akis::ag {
namespace {

const wire::RelayId kOwn{1, 1, 1, 1, 1, 1, 1, 1};
const wire::RelayId kB{2, 2, 2, 2, 2, 2, 2, 2};
const wire::RelayId kC{3, 3, 3, 3, 3, 3, 3, 3};
const platform::SocketAddress kRelay = platform::Ipv4Endpoint{{127, 0, 0, 1}, 4380};
const platform::SocketAddress kOtherRelay = platform::Ipv4Endpoint{{127, 0, 0, 1}, 4381};
// In microseconds: 10 ms a step, so a run of 2.5 s makes 250 rounds.
constexpr std::int64_t kStep = 10'000;

std::vector<std::uint8_t> bytes(const std::string& text) {
  return {text.begin(), text.end()};
}

// The room's keys and id are derived from the secret alone, so two settings with the same
// `secret_byte` are one room even when their cards differ, and another byte makes another room.
RoomSetting room(std::uint8_t secret_byte, const std::string& card, platform::SocketAddress relay = kRelay) {
  RoomSetting s;
  s.relay = relay;
  s.ticket = {0xab, 0xcd};
  s.secret.fill(secret_byte);
  s.card = bytes(card);
  return s;
}

// Seals as the member `by` would. The id goes into the seal, so the result opens only when it is
// presented under that same id.
std::vector<std::uint8_t> sealed_for(const RoomSetting& s, const wire::RelayId& by, const std::string& card) {
  const sifre::RoomKeys keys = sifre::derive_room_keys(s.secret);
  return *sifre::seal_card(keys.card_key, keys.room_id, by, bytes(card));
}

// The relay's side of one room, as far as a member sees it: cards in the order they came, one per
// member, read by index by members only; every frame must carry the cookie of the latest
// confirmation.
struct RoomStandIn {
  wire::RoomCookie cookie{};
  std::vector<std::pair<wire::RelayId, std::vector<std::uint8_t>>> cards;
  std::vector<std::vector<std::uint8_t>> answers;
  std::vector<platform::SocketAddress> puts_to;
  int puts = 0, leaves = 0, gets = 0;
  bool full = false;  // takes no new member

  // A replaced card keeps its index, a new one goes to the end, and an empty one removes the
  // member and moves those behind it down: when B leaves B, ours, C, then C goes from index 2 to
  // 1.
  void put(const wire::RelayId& id, std::vector<std::uint8_t> card) {
    const auto it = std::find_if(cards.begin(), cards.end(), [&](const auto& c) { return c.first == id; });
    if (card.empty()) {
      if (it != cards.end()) cards.erase(it);
    } else if (it != cards.end()) {
      it->second = std::move(card);
    } else {
      cards.emplace_back(id, std::move(card));
    }
  }

  // Returns void because ASSERT_TRUE leaves the function with a plain return.
  void take(const RoomFrame& f) {
    const auto frame = wire::classify_relay_frame(f.bytes);
    ASSERT_TRUE(frame);
    if (const auto p = wire::split_room_put(*frame)) {
      EXPECT_EQ(p->cookie, cookie);
      puts_to.push_back(f.to);
      p->card.empty() ? ++leaves : ++puts;
      const bool known =
          std::any_of(cards.begin(), cards.end(), [&](const auto& c) { return c.first == p->sender; });
      // Only a newcomer is turned away; a member of a full room may still renew its card or leave.
      // The refused put has already been counted in `puts`.
      if (full && !known && !p->card.empty()) {
        std::vector<std::uint8_t> answer(wire::kRoomFullSize);
        wire::build_room_full_frame(p->room, wire::RoomFullWhy::Members, answer);
        answers.push_back(answer);
        return;
      }
      put(p->sender, {p->card.begin(), p->card.end()});
    } else if (const auto g = wire::split_room_get(*frame)) {
      EXPECT_EQ(g->cookie, cookie);
      ++gets;
      const bool member =
          std::any_of(cards.begin(), cards.end(), [&](const auto& c) { return c.first == g->sender; });
      // No answer at all for a non-member or an index past the end, so the roster has to cope with
      // silence.
      if (!member || g->index >= cards.size()) return;
      std::vector<std::uint8_t> answer(wire::kMaxRoomCardSize);
      const auto& [id, card] = cards[g->index];
      answer.resize(
          wire::build_room_card_frame(g->index, static_cast<std::uint8_t>(cards.size()), id, card, answer));
      answers.push_back(answer);
    } else {
      ADD_FAILURE() << "not a room frame";
    }
  }
};

// `now` carries on from one run to the next, so the roster's timers span the successive runs of a
// test.
struct Harness {
  RoomRoster roster{kOwn};
  RoomStandIn relay;
  std::int64_t now = 0;
  int unopened = 0;

  // Runs the roster against the stand-in for `micros`, answering as the relay would, with the relay
  // confirming us (or not).
  void run(std::int64_t micros, bool confirmed = true) {
    // run(kStep) makes exactly one round, at the current `now`, before the clock moves.
    for (const std::int64_t end = now + micros; now < end; now += kStep) {
      // A new cookie with every confirmation, as the relay's come.
      relay.cookie[0] = static_cast<std::uint8_t>(now / 5'000'000);
      // The first byte goes from 0 to 1 when the clock reaches 5 s, and so on, so a frame built
      // with an outdated cookie fails the check in take().
      relay.cookie[1] = 0xC0;
      // Time stands still while draining, so this ends only because the roster runs out of frames
      // due at one moment.
      while (const auto f =
                 roster.next_frame(now, confirmed ? std::optional(kRelay) : std::nullopt, relay.cookie))
        relay.take(*f);
      for (const auto& a : relay.answers) {
        const auto frame = wire::classify_relay_frame(a);
        if (const auto card = wire::split_room_card(*frame)) {
          const auto outcome = roster.on_card(*card, now);
          if (outcome == RoomRoster::CardOutcome::Unopened ||
              outcome == RoomRoster::CardOutcome::UnopenedAgain)
            ++unopened;
        } else if (const auto full = wire::split_room_full(*frame)) {
          roster.on_full(*full);
        }
      }
      // Without this the same answers would be handed over again in the next round, and `unopened`
      // would grow without a new read.
      relay.answers.clear();
    }
  }
  // Keeps the order of the view, and the tests compare whole vectors, so the order of members
  // counts too. Our own card is not expected among them.
  std::vector<std::string> member_cards() const {
    std::vector<std::string> out;
    for (const auto& m : roster.view().members)
      out.emplace_back(m.card.begin(), m.card.end());
    return out;
  }
};

TEST(RoomRoster, PutsOnceConfirmedReadsTheRoomAndSeesComingsAndGoings) {
  Harness h;
  const RoomSetting s = room(7, "{\"ad\":\"biz\"}");
  ASSERT_TRUE(h.roster.set(s));
  h.run(1'000'000, /*confirmed=*/false);
  EXPECT_EQ(h.relay.puts + h.relay.gets, 0) << "nothing goes to a relay that has not confirmed us";

  h.relay.put(kB, sealed_for(s, kB, "{\"ad\":\"B\"}"));
  h.run(2'500'000);
  EXPECT_EQ(h.member_cards(), std::vector<std::string>{"{\"ad\":\"B\"}"});
  EXPECT_GE(h.relay.puts, 1);
  EXPECT_LE(h.relay.puts, 2) << "a card every 2 s";

  // A third member, and B's card changing (a restart): both seen within a sweep.
  h.relay.put(kC, sealed_for(s, kC, "{\"ad\":\"C\"}"));
  h.relay.put(kB, sealed_for(s, kB, "{\"ad\":\"B2\"}"));
  h.run(2'500'000);
  EXPECT_EQ(h.member_cards(), (std::vector<std::string>{"{\"ad\":\"B2\"}", "{\"ad\":\"C\"}"}));

  // Reading stays paced: about one ROOM_GET per member and sweep (three cards, ours among them).
  const int gets_before = h.relay.gets;
  h.run(4'000'000);
  // Two reads of each of the three cards make 6 in 4 s; the bounds leave slack for where the
  // window cuts a sweep.
  EXPECT_GE(h.relay.gets - gets_before, 5);
  EXPECT_LE(h.relay.gets - gets_before, 8);

  // B leaves (its card goes at the relay): gone within 3 s, C stays.
  const std::uint64_t version = h.roster.version();
  h.relay.put(kB, {});
  h.run(3'000'000);
  EXPECT_EQ(h.member_cards(), std::vector<std::string>{"{\"ad\":\"C\"}"});
  EXPECT_GT(h.roster.version(), version);

  // A new card of ours goes out at once, not at the next 2 s.
  const int puts = h.relay.puts;
  ASSERT_TRUE(h.roster.set(room(7, "{\"ad\":\"yeni\"}")));
  h.run(kStep);
  EXPECT_EQ(h.relay.puts, puts + 1);
  EXPECT_EQ(h.member_cards(), std::vector<std::string>{"{\"ad\":\"C\"}"})
      << "the same room keeps its members";
}

TEST(RoomRoster, OnlyCardsSealedUnderTheRoomsKeyByTheirOwnIdCount) {
  Harness h;
  const RoomSetting s = room(7, "{}");
  ASSERT_TRUE(h.roster.set(s));
  struct Case {
    const char* what;
    std::vector<std::uint8_t> sealed;
  };
  std::vector<std::uint8_t> flipped = sealed_for(s, kC, "{\"ad\":\"C\"}");
  flipped.back() ^= 1;
  const Case cases[] = {
      {"another room's key", sealed_for(room(8, "{}"), kC, "{\"ad\":\"C\"}")},
      {"sealed by another member, passed off as C's", sealed_for(s, kB, "{\"ad\":\"C\"}")},
      {"a byte changed", flipped},
  };
  // Each bad card replaces the one before under C's id, so `unopened` has to grow anew for every
  // case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    h.relay.put(kC, c.sealed);
    const int before = h.unopened;
    h.run(2'500'000);
    EXPECT_GT(h.unopened, before);
    EXPECT_TRUE(h.roster.view().members.empty());
  }
  // A good card under the same id is taken: the failures before it do not shut C out.
  h.relay.put(kC, sealed_for(s, kC, "{\"ad\":\"C\"}"));
  h.run(2'500'000);
  EXPECT_EQ(h.member_cards(), std::vector<std::string>{"{\"ad\":\"C\"}"});
}

TEST(RoomRoster, LeavingOrMovingTakesOurCardOutOfTheOldRoom) {
  Harness h;
  const RoomSetting s = room(7, "{}");
  ASSERT_TRUE(h.roster.set(s));
  h.relay.put(kB, sealed_for(s, kB, "{\"ad\":\"B\"}"));
  h.run(2'500'000);
  ASSERT_EQ(h.roster.view().members.size(), 1u);

  const std::uint64_t version = h.roster.version();
  ASSERT_TRUE(h.roster.set(std::nullopt));
  EXPECT_FALSE(h.roster.view().joined);
  EXPECT_TRUE(h.roster.view().members.empty());
  EXPECT_GT(h.roster.version(), version);
  h.run(kStep, /*confirmed=*/false);  // the empty card needs no confirmation
  EXPECT_EQ(h.relay.leaves, 1);
  EXPECT_EQ(h.relay.cards.size(), 1u) << "only B's card is left";
  const int frames = h.relay.puts + h.relay.gets;
  // This run is confirmed again, so the silence comes from having left and not from a missing
  // confirmation.
  h.run(3'000'000);
  EXPECT_EQ(h.relay.puts + h.relay.gets, frames) << "out of the room, nothing more is sent";

  // Into a room on another relay: the old room gets the empty card, at the old relay.
  ASSERT_TRUE(h.roster.set(s));
  h.run(kStep);
  // Drops the put of rejoining, so that the front entry is the first frame sent after the move.
  h.relay.puts_to.clear();
  ASSERT_TRUE(h.roster.set(room(9, "{}", kOtherRelay)));
  // The harness still confirms only kRelay, which is where the old room's empty card must go.
  h.run(kStep);
  ASSERT_FALSE(h.relay.puts_to.empty());
  EXPECT_EQ(h.relay.puts_to.front(), kRelay);
  EXPECT_EQ(h.relay.leaves, 2);
}

TEST(RoomRoster, AFullRoomIsToldUntilOurCardIsKeptAndOversizedCardsAreRefused) {
  Harness h;
  const RoomSetting s = room(7, "{}");
  h.relay.full = true;
  ASSERT_TRUE(h.roster.set(s));
  // One round is enough: the put is refused and the answer reaches the roster within the same
  // step.
  h.run(kStep);
  EXPECT_EQ(h.roster.view().full, wire::RoomFullWhy::Members);
  h.relay.full = false;
  h.run(2'500'000);
  EXPECT_FALSE(h.roster.view().full) << "our card is among the room's now";

  RoomSetting big = s;
  // One byte over the limit. The refusal must leave the earlier setting whole, as the last check
  // shows.
  big.card.assign(sifre::kMaxCardSize + 1, 'x');
  EXPECT_FALSE(h.roster.set(big));
  EXPECT_EQ(h.roster.setting(), s);
}

}  // namespace
}  // namespace varnik::akis::ag
