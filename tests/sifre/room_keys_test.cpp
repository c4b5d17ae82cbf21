#include "sifre/room_keys.hpp"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "support/hex.hpp"

namespace varnik::sifre {
namespace {

RoomSecret sequential_secret(std::uint8_t first) {
  RoomSecret s{};
  for (std::size_t i = 0; i < s.size(); ++i)
    s[i] = static_cast<std::uint8_t>(first + i);
  return s;
}

// Keyed BLAKE2b as an independent implementation computes it (digest sizes 16 and 32, the secret
// 00 01 .. 1f as the key): what every member's engine and the relay's tool must agree on.
TEST(RoomKeys, KnownAnswer) {
  const RoomKeys keys = derive_room_keys(sequential_secret(0));
  EXPECT_EQ(std::vector(keys.room_id.begin(), keys.room_id.end()),
            test::from_hex("d2f7dece2c637e2a0ea68abd3978c7eb"));
  EXPECT_EQ(std::vector(keys.card_key.begin(), keys.card_key.end()),
            test::from_hex("ae0c838141847636113aa247bb135f0594e7df9e5ca5ca56a1944a22f1a0f514"));
}

TEST(RoomKeys, OneSecretOneRoomAndEverySecretItsOwn) {
  const RoomSecret a = sequential_secret(1);
  EXPECT_EQ(derive_room_keys(a).room_id, derive_room_keys(a).room_id);
  EXPECT_EQ(derive_room_keys(a).card_key, derive_room_keys(a).card_key);
  // Secrets one bit apart, in each byte: no two share a room id or a card key, and no room id is
  // the start of a card key.
  std::set<RoomId> ids;
  std::set<CardKey> keys;
  for (std::size_t byte = 0; byte < a.size(); ++byte) {
    RoomSecret s = a;
    s[byte] ^= 0x01;
    const RoomKeys k = derive_room_keys(s);
    EXPECT_TRUE(ids.insert(k.room_id).second) << byte;
    EXPECT_TRUE(keys.insert(k.card_key).second) << byte;
    EXPECT_FALSE(std::equal(k.room_id.begin(), k.room_id.end(), k.card_key.begin())) << byte;
  }
  EXPECT_FALSE(ids.count(derive_room_keys(a).room_id));
}

}  // namespace
}  // namespace varnik::sifre
