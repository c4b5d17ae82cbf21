/*
 * Mints relay tickets, alters single bytes or the length, and compares the verdict of check_ticket
 * with the one expected. The current time is passed in, so expiry is tested without waiting. Both
 * kinds of ticket go through the same check: one carries a room name, the other a room id.
 */
#include "relay/ticket.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varnik::relay {
namespace {

constexpr RelayKey kKey{1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                        17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
constexpr std::int64_t kNow = 1'765'000'000;

TEST(Ticket, MintedTicketsCheckAndEveryFaultIsNamed) {
  // One differing bit in the key must be enough to make the tag fail.
  RelayKey other = kKey;
  other[0] ^= 1;
  const auto good = mint_ticket(kKey, kNow + 3600, "okul-a");
  auto flipped_tag = good;
  flipped_tag.at(flipped_tag.size() - 1) ^= 0x80;
  auto flipped_expiry = good;
  flipped_expiry.at(1) ^= 1;  // a later expiry without the key
  auto longer = good;
  longer.push_back(0);
  // This and the next edit leave the old tag in place yet expect Malformed, not Forged, so the
  // layout has to be judged before the tag.
  auto wrong_version = good;
  wrong_version.at(0) = 2;
  auto room_too_long = good;
  room_too_long.at(9) = 65;
  struct Case {
    const char* name;
    std::vector<std::uint8_t> ticket;
    // Refers to kKey or `other`, which both outlive the table.
    const RelayKey& key;
    std::int64_t now;
    TicketCheck expected;
  } cases[] = {
      {"valid", good, kKey, kNow, TicketCheck::Valid},
      {"valid until its last second", good, kKey, kNow + 3599, TicketCheck::Valid},
      {"expired at its expiry", good, kKey, kNow + 3600, TicketCheck::Expired},
      {"another relay's key", good, other, kNow, TicketCheck::Forged},
      {"tag changed", flipped_tag, kKey, kNow, TicketCheck::Forged},
      {"expiry changed", flipped_expiry, kKey, kNow, TicketCheck::Forged},
      {"a byte more", longer, kKey, kNow, TicketCheck::Malformed},
      {"another version", wrong_version, kKey, kNow, TicketCheck::Malformed},
      {"room size beyond its limit", room_too_long, kKey, kNow, TicketCheck::Malformed},
      {"empty", {}, kKey, kNow, TicketCheck::Malformed},
      {"cut", std::vector<std::uint8_t>(good.begin(), good.begin() + 25), kKey, kNow, TicketCheck::Malformed},
  };
  for (const auto& c : cases)
    EXPECT_EQ(check_ticket(c.key, c.ticket, c.now).check, c.expected) << c.name;
  EXPECT_EQ(check_ticket(kKey, good, kNow).room, "okul-a");
}

TEST(Ticket, RoomsAreCutToTheirLimitAndMayBeEmpty) {
  // An empty name adds no bytes, so the ticket is exactly the fixed part.
  const auto open = mint_ticket(kKey, kNow + 1, "");
  EXPECT_EQ(open.size(), kTicketFixedSize);
  EXPECT_EQ(check_ticket(kKey, open, kNow).check, TicketCheck::Valid);
  // The 100 characters are shortened while minting, before the tag is made, so the shortened
  // ticket still checks as Valid.
  const auto cut = mint_ticket(kKey, kNow + 1, std::string(100, 'r'));
  EXPECT_EQ(cut.size(), kMaxTicketSize);
  const auto checked = check_ticket(kKey, cut, kNow);
  EXPECT_EQ(checked.check, TicketCheck::Valid);
  EXPECT_EQ(checked.room, std::string(kMaxRoomSize, 'r'));
}

// A ticket bound to a room names its room id, which nobody can change without the key.
TEST(Ticket, BoundTicketsNameTheirRoomAndNothingElse) {
  const akis::wire::RoomId room{0xA1, 0xA2, 0xA3};
  const auto bound = mint_room_ticket(kKey, kNow + 60, room);
  // Stops here on a wrong size, because the edits below rely on the layout.
  ASSERT_EQ(bound.size(), kBoundTicketSize);
  auto other_room = bound;
  // Byte 9 belongs to the room id here, while in a named ticket it holds the room size.
  other_room.at(9) ^= 1;
  auto as_named = bound;
  // Read as a named ticket, the id byte 0xA1 becomes a room size of 161, above the limit, so the
  // result is Malformed before the tag matters.
  as_named.at(0) = kTicketVersion;
  struct Case {
    const char* name;
    std::vector<std::uint8_t> ticket;
    std::int64_t now;
    TicketCheck expected;
  } cases[] = {
      {"valid", bound, kNow, TicketCheck::Valid},
      {"expired", bound, kNow + 60, TicketCheck::Expired},
      {"another room id", other_room, kNow, TicketCheck::Forged},
      {"read as a named ticket", as_named, kNow, TicketCheck::Malformed},
      {"a byte short", std::vector<std::uint8_t>(bound.begin(), bound.end() - 1), kNow,
       TicketCheck::Malformed},
  };
  for (const auto& c : cases)
    EXPECT_EQ(check_ticket(kKey, c.ticket, c.now).check, c.expected) << c.name;
  const auto checked = check_ticket(kKey, bound, kNow);
  EXPECT_EQ(checked.bound_room, room);
  EXPECT_EQ(checked.room, "");
  // Fifteen name bytes give both kinds the same length, so the length alone must not make a ticket
  // count as bound.
  EXPECT_FALSE(check_ticket(kKey, mint_ticket(kKey, kNow + 60, std::string(15, 'r')), kNow).bound_room)
      << "a named ticket of a bound ticket's size";
}

}  // namespace
}  // namespace varnik::relay
