/*
 * Makes key pairs, session keys and participant ids with libsodium. A pair is drawn at random or
 * rebuilt from a given secret; pair_keys combines it with a peer's public key into one key for
 * each direction. The id functions need only a public key, and both the text form and the match
 * build on the binary id.
 */
#include "sifre/identity.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>

namespace varnik::sifre {
namespace {

static_assert(crypto_kx_PUBLICKEYBYTES == kPublicKeySize && crypto_kx_SECRETKEYBYTES == kSecretKeySize);
static_assert(crypto_kx_SESSIONKEYBYTES == sizeof(Key));
static_assert(crypto_scalarmult_BYTES == kPublicKeySize && crypto_scalarmult_SCALARBYTES == kSecretKeySize);

constexpr std::size_t kIdDigestSize = 32;

}  // namespace

std::optional<Identity> make_identity() noexcept {
  // A repeated call returns 1, not an error, so only a negative result counts as failure.
  if (sodium_init() < 0) return std::nullopt;
  Identity identity;
  if (crypto_kx_keypair(identity.public_key.data(), identity.secret_key.data()) != 0) return std::nullopt;
  return identity;
}

Identity identity_from_secret(const SecretKey& secret) noexcept {
  Identity identity;
  identity.secret_key = secret;
  crypto_scalarmult_base(identity.public_key.data(), secret.data());
  return identity;
}

std::optional<PairKeys> pair_keys(const Identity& own, const PublicKey& peer) noexcept {
  // Public keys are no secret: a plain comparison of the bytes in order.
  const int order = std::memcmp(own.public_key.data(), peer.data(), kPublicKeySize);
  if (order == 0) return std::nullopt;  // ourselves
  PairKeys keys;
  // The two sides must take opposite roles, or their keys would not match. If our key starts with
  // 01 and the peer's with 02, we are the client; the peer compares the other way round and
  // becomes the server, so our transmit key is its receive key.
  const int failed =
      order < 0 ? crypto_kx_client_session_keys(keys.receive.data(), keys.transmit.data(),
                                                own.public_key.data(), own.secret_key.data(), peer.data())
                : crypto_kx_server_session_keys(keys.receive.data(), keys.transmit.data(),
                                                own.public_key.data(), own.secret_key.data(), peer.data());
  if (failed != 0) return std::nullopt;
  return keys;
}

ParticipantId participant_id(const PublicKey& key) noexcept {
  std::array<std::uint8_t, kIdDigestSize> digest{};
  crypto_generichash(digest.data(), digest.size(), key.data(), key.size(), nullptr, 0);
  ParticipantId id{};
  // BLAKE2b mixes the output length into the hash, so asking for 8 bytes directly would give
  // different ids from these first 8 of 32.
  std::copy_n(digest.begin(), id.size(), id.begin());
  return id;
}

std::string participant_id_text(const PublicKey& key) {
  const ParticipantId id = participant_id(key);
  std::string text(kParticipantIdTextSize + 1, '\0');
  sodium_bin2hex(text.data(), text.size(), id.data(), id.size());
  text.pop_back();  // the terminating zero
  return text;
}

bool participant_id_matches(std::string_view uye, const PublicKey& key) {
  return uye == participant_id_text(key);
}

}  // namespace varnik::sifre
