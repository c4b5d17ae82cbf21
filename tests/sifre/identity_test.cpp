#include "sifre/identity.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <vector>

#include "support/hex.hpp"

namespace varnik::sifre {
namespace {

template <std::size_t N>
std::array<std::uint8_t, N> bytes_of(const char* hex) {
  const std::vector<std::uint8_t> v = test::from_hex(hex);
  std::array<std::uint8_t, N> out{};
  EXPECT_EQ(v.size(), N);
  std::copy_n(v.begin(), std::min(v.size(), N), out.begin());
  return out;
}

// The X25519 pairs of RFC 7748 section 6.1; Alice's public key is the smaller.
Identity alice() {
  return identity_from_secret(
      bytes_of<kSecretKeySize>("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"));
}
Identity bob() {
  return identity_from_secret(
      bytes_of<kSecretKeySize>("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb"));
}

// The published public keys, the pair keys as BLAKE2b-512 of the shared point and both public keys
// (client first) splits them, and the participant ids, all worked out apart from this code.
TEST(Identity, KnownAnswers) {
  const Identity a = alice();
  const Identity b = bob();
  EXPECT_EQ(a.public_key, bytes_of<32>("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"));
  EXPECT_EQ(b.public_key, bytes_of<32>("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"));
  const auto ab = pair_keys(a, b.public_key);
  const auto ba = pair_keys(b, a.public_key);
  ASSERT_TRUE(ab && ba);
  const Key client_rx = bytes_of<32>("322b7be3b9bce4a84fe6e2dea61e8e6d0a98f3e4c60b58bad722b1c855c9db22");
  const Key client_tx = bytes_of<32>("284901a611708379d0b5b0e40d77ea207624eaab8dd0c95e693fc3ee76c73ccb");
  EXPECT_EQ(ab->receive, client_rx);
  EXPECT_EQ(ab->transmit, client_tx);
  EXPECT_EQ(ba->receive, client_tx);
  EXPECT_EQ(ba->transmit, client_rx);
  EXPECT_EQ(participant_id_text(a.public_key), "7a91869e4c114964");
  EXPECT_EQ(participant_id_text(b.public_key), "e95918fc55316af0");
}

// Whichever side is the smaller, the roles are libsodium's own: the smaller key the client.
TEST(Identity, RolesFollowTheOrderOfThePublicKeys) {
  for (int round = 0; round < 8; ++round) {
    const auto x = make_identity();
    const auto y = make_identity();
    ASSERT_TRUE(x && y);
    const bool x_client = std::lexicographical_compare(x->public_key.begin(), x->public_key.end(),
                                                       y->public_key.begin(), y->public_key.end());
    const Identity& client = x_client ? *x : *y;
    const Identity& server = x_client ? *y : *x;
    Key rx{}, tx{}, srx{}, stx{};
    ASSERT_EQ(crypto_kx_client_session_keys(rx.data(), tx.data(), client.public_key.data(),
                                            client.secret_key.data(), server.public_key.data()),
              0);
    ASSERT_EQ(crypto_kx_server_session_keys(srx.data(), stx.data(), server.public_key.data(),
                                            server.secret_key.data(), client.public_key.data()),
              0);
    const auto from_client = pair_keys(client, server.public_key);
    const auto from_server = pair_keys(server, client.public_key);
    ASSERT_TRUE(from_client && from_server);
    EXPECT_EQ(from_client->receive, rx);
    EXPECT_EQ(from_client->transmit, tx);
    EXPECT_EQ(from_server->receive, srx);
    EXPECT_EQ(from_server->transmit, stx);
    EXPECT_NE(from_client->receive, from_client->transmit);  // one key per direction
  }
}

TEST(Identity, NoPairWithOurselvesOrWithALowOrderPoint) {
  const Identity a = alice();
  EXPECT_FALSE(pair_keys(a, a.public_key));
  EXPECT_FALSE(pair_keys(a, PublicKey{}));  // the all-zero point gives an all-zero shared secret
}

TEST(Identity, ParticipantIdBindsTheKey) {
  const Identity a = alice();
  PublicKey other = a.public_key;
  other[31] ^= 1;
  const struct {
    const char* uye;
    bool matches;
  } cases[] = {
      {"7a91869e4c114964", true},  {"7A91869E4C114964", false},  // the text form is lower case
      {"7a91869e4c114965", false}, {"7a91869e4c11496", false},  {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(participant_id_matches(c.uye, a.public_key), c.matches) << c.uye;
  EXPECT_NE(participant_id_text(other), participant_id_text(a.public_key));
}

}  // namespace
}  // namespace varnik::sifre
