/*
 * Pins down how the relay's keyed values behave: probe tokens, room tags and room cookies. The
 * token and cookie tests make one value from a fixed key, relay id, source and time, then change
 * one input at a time and expect the match to fail, save for a step into the next time window. The
 * checks take key, id, source and time again as arguments next to the value itself. A token also
 * carries a room tag in its first 8 bytes with the digest behind it, and the tag comes back out
 * only when the digest agrees. Time is a parameter, so no test here waits or reads a clock.
 */
#include "relay/probe_token.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>

namespace varnik::relay {
namespace {

constexpr RelayKey kKey{9, 8, 7, 6, 5, 4, 3, 2, 1};
constexpr akis::wire::RelayId kId{1, 2, 3, 4, 5, 6, 7, 8};
const platform::SocketAddress kSource = platform::Ipv4Endpoint{{127, 0, 0, 1}, 40000};
constexpr std::int64_t kNow = 1'765'000'005;  // the middle of a window

TEST(ProbeToken, MatchesOnlyItsIdSourceKeyAndTime) {
  const auto token = probe_token(kKey, kId, kSource, kNow);
  auto other_id = kId;
  other_id[7] ^= 1;
  RelayKey other_key = kKey;
  // Byte 31 is not among those kKey lists, so it goes from 0 to 1; a derivation that read just the
  // front of the key would miss it.
  other_key[31] ^= 1;
  auto other_bytes = token;
  // Byte 0 lies in the room tag, not in the digest, so the mismatch depends on the digest covering
  // the tag.
  other_bytes[0] ^= 1;
  const platform::SocketAddress other_port = platform::Ipv4Endpoint{{127, 0, 0, 1}, 40001};
  const platform::SocketAddress other_ip = platform::Ipv4Endpoint{{127, 0, 0, 2}, 40000};
  // This is ::1 with the port of kSource, so the address family and bytes alone tell the two
  // apart.
  platform::Ipv6Endpoint v6{};
  v6.address[15] = 1;
  v6.port = 40000;
  struct Case {
    const char* name;
    const RelayKey& key;
    akis::wire::RelayId id;
    platform::SocketAddress source;
    // For a token made in window n, the table expects a match in n and n + 1, and none in n - 1 or
    // n + 2.
    std::int64_t now;
    akis::wire::ProbeToken token;
    bool matches;
  } cases[] = {
      {"the same", kKey, kId, kSource, kNow, token, true},
      {"in the next window", kKey, kId, kSource, kNow + kProbeWindowSeconds, token, true},
      {"two windows on", kKey, kId, kSource, kNow + 2 * kProbeWindowSeconds, token, false},
      {"before it was made", kKey, kId, kSource, kNow - kProbeWindowSeconds, token, false},
      {"another relay id", kKey, other_id, kSource, kNow, token, false},
      {"another port", kKey, kId, other_port, kNow, token, false},
      {"another address", kKey, kId, other_ip, kNow, token, false},
      {"IPv6 loopback", kKey, kId, v6, kNow, token, false},
      {"another key", other_key, kId, kSource, kNow, token, false},
      {"a bit changed", kKey, kId, kSource, kNow, other_bytes, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(probe_token_matches(c.key, c.id, c.source, c.now, c.token), c.matches) << c.name;
}

// The PROBE carries the room of the REGISTER's ticket back to the relay, which keeps nothing
// meanwhile; a changed room is a token that does not match.
TEST(ProbeToken, CarriesTheRoomItWasMadeFor) {
  const RoomTag band = room_tag(kKey, "band");
  EXPECT_EQ(room_tag(kKey, ""), kNoRoom);
  EXPECT_NE(band, kNoRoom);
  EXPECT_NE(room_tag(kKey, "band2"), band);
  RelayKey other_key = kKey;
  other_key[0] ^= 1;
  EXPECT_NE(room_tag(other_key, "band"), band) << "keyed: nobody outside names a room's tag";

  // kNoRoom has to come back as a room too, distinct from the empty result that a mismatch gives.
  for (const RoomTag room : {kNoRoom, band}) {
    const auto token = probe_token(kKey, kId, kSource, kNow, room);
    EXPECT_EQ(probe_token_room(kKey, kId, kSource, kNow, token), room);
    auto moved = token;
    moved[0] ^= 1;  // another room claimed with the same digest
    EXPECT_FALSE(probe_token_room(kKey, kId, kSource, kNow, moved));
  }
  EXPECT_NE(probe_token(kKey, kId, kSource, kNow, band), probe_token(kKey, kId, kSource, kNow));
}

// A bound ticket's room tag is of another kind than a named one's, even for the same bytes.
TEST(ProbeToken, BoundRoomTagsAreApartFromNamedOnes) {
  const akis::wire::RoomId room{'b', 'a', 'n', 'd'};
  const RoomTag bound = bound_room_tag(kKey, room);
  EXPECT_NE(bound, kNoRoom);
  // The name spans the whole id, trailing zeros included, so both tags are made from identical
  // bytes and can differ only by their kind.
  EXPECT_NE(bound, room_tag(kKey, std::string_view(reinterpret_cast<const char*>(room.data()), room.size())));
  EXPECT_NE(bound, bound_room_tag(kKey, akis::wire::RoomId{'b', 'a', 'n', 'e'}));
  RelayKey other_key = kKey;
  other_key[0] ^= 1;
  EXPECT_NE(bound_room_tag(other_key, room), bound);
  const auto token = probe_token(kKey, kId, kSource, kNow, bound);
  EXPECT_EQ(probe_token_room(kKey, kId, kSource, kNow, token), bound) << "all 8 bytes carried";
}

TEST(RoomCookie, MatchesOnlyItsIdSourceKeyAndTime) {
  const auto cookie = room_cookie(kKey, kId, kSource, kNow);
  auto other_id = kId;
  other_id[0] ^= 1;
  RelayKey other_key = kKey;
  other_key[5] ^= 1;
  auto other_bytes = cookie;
  other_bytes[15] ^= 1;
  const platform::SocketAddress other_port = platform::Ipv4Endpoint{{127, 0, 0, 1}, 40001};
  struct Case {
    const char* name;
    const RelayKey& key;
    akis::wire::RelayId id;
    platform::SocketAddress source;
    std::int64_t now;
    akis::wire::RoomCookie cookie;
    bool matches;
  } cases[] = {
      {"the same", kKey, kId, kSource, kNow, cookie, true},
      {"in the next window", kKey, kId, kSource, kNow + kCookieWindowSeconds, cookie, true},
      {"two windows on", kKey, kId, kSource, kNow + 2 * kCookieWindowSeconds, cookie, false},
      {"before it was made", kKey, kId, kSource, kNow - kCookieWindowSeconds, cookie, false},
      {"another relay id", kKey, other_id, kSource, kNow, cookie, false},
      {"another port", kKey, kId, other_port, kNow, cookie, false},
      {"another key", other_key, kId, kSource, kNow, cookie, false},
      {"a bit changed", kKey, kId, kSource, kNow, other_bytes, false},
      {"none", kKey, kId, kSource, kNow, akis::wire::RoomCookie{}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(room_cookie_matches(c.key, c.id, c.source, c.now, c.cookie), c.matches) << c.name;
  const auto token = probe_token(kKey, kId, kSource, kNow);
  // Both values come from the same key, id, source and time, so only their kind can set them
  // apart. This form of std::equal reads cookie.size() bytes from the token's byte 8 on, so the
  // token must be at least 8 bytes longer than the cookie.
  EXPECT_FALSE(std::equal(cookie.begin(), cookie.end(), token.begin() + 8))
      << "a cookie is not a probe token's digest";
}

}  // namespace
}  // namespace varnik::relay
