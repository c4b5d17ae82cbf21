/*
 * Checks how a room member's card is sealed and opened under keys derived from the room secret.
 * The tests seal a card, then open it through the matching call or through libsodium directly,
 * which pins the byte layout as well as the round trip. Room id and sender id are authenticated
 * but not stored in the sealed bytes, so the opener has to supply the same two. Each test that
 * seals starts with sodium_init, which may be called repeatedly.
 */
#include "sifre/card_seal.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string_view>

namespace varnik::sifre {
namespace {

std::vector<std::uint8_t> bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

// Shared inputs for the tests: the keys come from a fixed secret, so a failure does not depend on
// which room was picked.
struct Room {
  RoomKeys keys = derive_room_keys(RoomSecret{9, 8, 7});
  CardSenderId sender{'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a'};
};

TEST(CardSeal, SealsAsNonceCiphertextAndTagOverBothIds) {
  ASSERT_GE(sodium_init(), 0);
  const Room r;
  const auto card = bytes(R"({"ad":"Ayse","adres":"198.51.100.7:4000"})");
  const auto sealed = seal_card(r.keys.card_key, r.keys.room_id, r.sender, card);
  ASSERT_TRUE(sealed);
  ASSERT_EQ(sealed->size(), card.size() + kCardSealOverhead);
  EXPECT_EQ(open_card(r.keys.card_key, r.keys.room_id, r.sender, *sealed), card);

  // The layout an engine reads: the nonce first, then XChaCha20-Poly1305 with the room id and the
  // sender's id as associated data.
  std::vector<std::uint8_t> ad(r.keys.room_id.begin(), r.keys.room_id.end());
  // The order matters: the tag covers the joined bytes, so sender before room id would not verify.
  ad.insert(ad.end(), r.sender.begin(), r.sender.end());
  std::vector<std::uint8_t> plain(card.size());
  unsigned long long n = 0;
  ASSERT_EQ(crypto_aead_xchacha20poly1305_ietf_decrypt(
                plain.data(), &n, nullptr, sealed->data() + kCardNonceSize, sealed->size() - kCardNonceSize,
                ad.data(), ad.size(), sealed->data(), r.keys.card_key.data()),
            0);
  EXPECT_EQ(plain, card);

  // A fresh nonce each time: the same card never seals to the same bytes.
  const auto again = seal_card(r.keys.card_key, r.keys.room_id, r.sender, card);
  ASSERT_TRUE(again);
  EXPECT_NE(*again, *sealed);
  // Comparing the leading nonces shows that the nonce itself changed, not just the bytes after it.
  EXPECT_FALSE(std::equal(again->begin(), again->begin() + kCardNonceSize, sealed->begin()));
}

TEST(CardSeal, OpensOnlyForItsRoomItsSenderAndUnchangedBytes) {
  ASSERT_GE(sodium_init(), 0);
  const Room r;
  const auto sealed = *seal_card(r.keys.card_key, r.keys.room_id, r.sender, bytes(R"({"ad":"Deniz"})"));
  const RoomKeys other_room = derive_room_keys(RoomSecret{9, 8, 6});
  CardSenderId other_sender = r.sender;
  // Changes one bit of the last id byte, which fails to open only if the id is covered to its end.
  other_sender[7] ^= 1;
  // The refused rows up to the room key each swap a single input of the first row, so each binding
  // is tested separately.
  struct Case {
    const char* name;
    CardKey key;
    RoomId room;
    CardSenderId sender;
    std::vector<std::uint8_t> sealed;
    bool opens;
  } cases[] = {
      {"as sealed", r.keys.card_key, r.keys.room_id, r.sender, sealed, true},
      {"another sender's id", r.keys.card_key, r.keys.room_id, other_sender, sealed, false},
      {"another room's id", r.keys.card_key, other_room.room_id, r.sender, sealed, false},
      {"another room's key", other_room.card_key, r.keys.room_id, r.sender, sealed, false},
      {"the room id as the key", CardKey{}, r.keys.room_id, r.sender, sealed, false},
      {"cut short", r.keys.card_key, r.keys.room_id, r.sender, {sealed.begin(), sealed.end() - 1}, false},
      {"one byte longer", r.keys.card_key, r.keys.room_id, r.sender,
       [&] {
         // The tag is read from the last 16 bytes, so an appended zero shifts it by one and the
         // check fails.
         auto v = sealed;
         v.push_back(0);
         return v;
       }(),
       false},
      {"nonce only", r.keys.card_key, r.keys.room_id, r.sender, {sealed.begin(), sealed.begin() + 24}, false},
      {"empty", r.keys.card_key, r.keys.room_id, r.sender, {}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(open_card(c.key, c.room, c.sender, c.sealed).has_value(), c.opens) << c.name;
  // Any one bit changed anywhere (nonce, ciphertext or tag) and it no longer opens.
  for (std::size_t i = 0; i < sealed.size(); ++i) {
    auto changed = sealed;
    // Moves the flipped bit along with the index: byte 0 loses or gains bit 0, byte 9 bit 1. The
    // 14-byte card gives 24 + 14 + 16 = 54 positions.
    changed[i] ^= static_cast<std::uint8_t>(1u << (i % 8));
    EXPECT_FALSE(open_card(r.keys.card_key, r.keys.room_id, r.sender, changed)) << "byte " << i;
  }
}

TEST(CardSeal, AtMostSixHundredBytesSealed) {
  ASSERT_GE(sodium_init(), 0);
  const Room r;
  struct Case {
    std::size_t card;
    bool sealed;
  } cases[] = {{0, true}, {1, true}, {kMaxCardSize, true}, {kMaxCardSize + 1, false}, {4096, false}};
  for (const auto& c : cases) {
    const std::vector<std::uint8_t> card(c.card, '{');
    const auto sealed = seal_card(r.keys.card_key, r.keys.room_id, r.sender, card);
    ASSERT_EQ(sealed.has_value(), c.sealed) << c.card;
    if (!sealed) continue;
    EXPECT_LE(sealed->size(), kMaxSealedCardSize) << c.card;
    // An empty card must come back as a present, empty vector; a missing result would not compare
    // equal.
    EXPECT_EQ(open_card(r.keys.card_key, r.keys.room_id, r.sender, *sealed), card) << c.card;
  }
  // A sealed card over 600 bytes is not opened, even one that a sealer without the limit made.
  std::vector<std::uint8_t> big(kMaxSealedCardSize + 1);
  randombytes_buf(big.data(), kCardNonceSize);
  std::vector<std::uint8_t> ad(r.keys.room_id.begin(), r.keys.room_id.end());
  ad.insert(ad.end(), r.sender.begin(), r.sender.end());
  // 601 - 40 = 561 bytes, so nonce, ciphertext and tag fill the buffer exactly. The seal is valid,
  // which leaves the length as the reason for refusal.
  const std::vector<std::uint8_t> plain(big.size() - kCardSealOverhead, 'x');
  crypto_aead_xchacha20poly1305_ietf_encrypt(big.data() + kCardNonceSize, nullptr, plain.data(), plain.size(),
                                             ad.data(), ad.size(), nullptr, big.data(),
                                             r.keys.card_key.data());
  EXPECT_FALSE(open_card(r.keys.card_key, r.keys.room_id, r.sender, big));
}

}  // namespace
}  // namespace varnik::sifre
