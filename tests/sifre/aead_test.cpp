/*
 * Checks packet encryption from the bottom up: the one-shot seal and open calls against a known
 * vector, then the sealer that numbers its packets itself. The sealer's salt and running counter
 * form the nonce, so the order of its seal calls decides the bytes it produces. Buffer sizes are
 * tried at the exact limit and one byte below.
 */
#include "sifre/aead.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string_view>

#include "sifre/packet_sealer.hpp"
#include "support/hex.hpp"

namespace varnik::sifre {
namespace {

using test::from_hex;

Key sequential_key(std::uint8_t first) {
  Key k{};
  for (std::size_t i = 0; i < k.size(); ++i)
    k[i] = static_cast<std::uint8_t>(first + i);
  return k;
}

// RFC 8439 section 2.8.2, through the sealer's nonce construction: the vector's nonce
// 07000000 4041424344454647 is salt 07000000 followed by the little-endian counter.
TEST(Aead, Rfc8439Vector) {
  const Key key = sequential_key(0x80);
  const Salt salt{0x07, 0x00, 0x00, 0x00};
  const std::uint64_t counter = 0x4746454443424140;
  const auto aad = from_hex("50515253c0c1c2c3c4c5c6c7");
  constexpr std::string_view text =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen "
      "would be it.";
  const std::vector<std::uint8_t> plaintext(text.begin(), text.end());
  const auto expected = from_hex(
      "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b"
      "1a71de0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc"
      "3ff4def08e4b7a9de576d26586cec64b6116"
      "1ae10b594f09e26a7e902ecbd0600691");

  // Checked on its own so that a wrong byte order shows here and not just as a ciphertext
  // mismatch: the counter's low byte 0x40 lands at index 4, its high byte 0x47 at index 11.
  EXPECT_EQ(make_nonce(salt, counter),
            (std::array<std::uint8_t, 12>{0x07, 0, 0, 0, 0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47}));
  std::vector<std::uint8_t> sealed(plaintext.size() + kTagSize);
  ASSERT_EQ(aead_seal(key, salt, counter, aad, plaintext, sealed), sealed.size());
  EXPECT_EQ(sealed, expected);

  std::vector<std::uint8_t> opened(plaintext.size());
  const auto nonce = make_nonce(salt, counter);
  ASSERT_TRUE(aead_open(key, nonce, aad, sealed, opened));
  EXPECT_EQ(opened, plaintext);
  sealed[10] ^= 1;
  EXPECT_FALSE(aead_open(key, nonce, aad, sealed, opened));
}

TEST(Aead, RefusesShortBuffers) {
  const Key key{};
  std::array<std::uint8_t, 20> out{};
  const std::array<std::uint8_t, 5> plaintext{1, 2, 3, 4, 5};
  // Five bytes plus the 16-byte tag need 21, so 20 is refused with 0.
  EXPECT_EQ(aead_seal(key, Salt{}, 0, {}, plaintext, std::span(out).first(20)), 0u);
  EXPECT_EQ(aead_seal(key, Salt{}, 0, {}, plaintext, std::span(out).first(21)), 21u);
  // 15 bytes cannot hold even the tag of an empty plaintext.
  EXPECT_FALSE(aead_open(key, make_nonce(Salt{}, 0), {}, std::span(out).first(15), out));
}

// A sealed packet is magic, salt, counter and a standard AEAD body with the magic as associated
// data, so any RFC 8439 implementation opens it.
TEST(PacketSealer, LayoutOpensWithThePlainLibraryCall) {
  const Key key = sequential_key(1);
  PacketSealer sealer(key, kSealedMagic, Salt{9, 8, 7, 6});
  const std::vector<std::uint8_t> plaintext(183, 0x5A);
  // Uses up counter 0, so the next header holds a nonzero counter whose byte order can be seen.
  sealer.seal(plaintext);
  const auto packet = sealer.seal(plaintext);  // counter 1
  ASSERT_EQ(packet.size(), plaintext.size() + 32);
  EXPECT_EQ(from_hex("56524332 09080706 0100000000000000"), std::vector(packet.begin(), packet.begin() + 16));
  EXPECT_EQ(sealer.counter(), 2u);

  std::vector<std::uint8_t> opened(plaintext.size());
  unsigned long long n = 0;
  // Salt and counter lie side by side at offset 4, so those 12 header bytes serve directly as the
  // nonce.
  ASSERT_EQ(crypto_aead_chacha20poly1305_ietf_decrypt(opened.data(), &n, nullptr, packet.data() + 16,
                                                      packet.size() - 16, packet.data(), 4, packet.data() + 4,
                                                      key.data()),
            0);
  EXPECT_EQ(opened, plaintext);
}

TEST(PacketSealer, EmptyPlaintextGives32BytesAndShortOutputIsRefused) {
  PacketSealer sealer(Key{});
  EXPECT_EQ(sealer.seal({}).size(), 32u);
  std::array<std::uint8_t, 40> out{};
  const std::array<std::uint8_t, 9> plaintext{};
  // 9 + 32 = 41 bytes are needed.
  EXPECT_EQ(sealer.seal(plaintext, std::span(out).first(40)), 0u);
  EXPECT_EQ(sealer.counter(), 1u);  // unchanged by the refusal
  EXPECT_EQ(sealer.seal(plaintext, std::span(out).first(41)), 41u);
}

// Both sealers share a key and start at counter 0, so equal salts would repeat nonces.
TEST(PacketSealer, EachSealerDrawsItsOwnSalt) {
  const PacketSealer a(Key{}), b(Key{});
  EXPECT_NE(a.salt(), b.salt());
}

}  // namespace
}  // namespace varnik::sifre
