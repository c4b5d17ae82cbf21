/*
 * Seals and opens byte spans with libsodium's ChaCha20-Poly1305, writing into buffers the caller
 * owns. Sealing builds its nonce from salt and counter, whereas opening takes a finished nonce,
 * which must equal the one used for sealing, as must the associated data.
 */
#include "sifre/aead.hpp"

#include <sodium.h>

#include <algorithm>

#include "common/bytes.hpp"

namespace varnik::sifre {

// Sizes are fixed at compile time because the library takes bare pointers and cannot check them.
static_assert(crypto_aead_chacha20poly1305_ietf_KEYBYTES == sizeof(Key));
static_assert(crypto_aead_chacha20poly1305_ietf_NPUBBYTES == kNonceSize);
static_assert(crypto_aead_chacha20poly1305_ietf_ABYTES == kTagSize);

// A salt and counter pair must not repeat under one key: a reused nonce breaks both secrecy and
// authentication.
std::array<std::uint8_t, kNonceSize> make_nonce(const Salt& salt, std::uint64_t counter) noexcept {
  std::array<std::uint8_t, kNonceSize> nonce{};
  std::copy(salt.begin(), salt.end(), nonce.begin());
  common::store_le<std::uint64_t>(nonce.data() + sizeof(Salt), counter);
  return nonce;
}

std::size_t aead_seal(const Key& key, const Salt& salt, std::uint64_t counter,
                      std::span<const std::uint8_t> aad, std::span<const std::uint8_t> plaintext,
                      std::span<std::uint8_t> out) noexcept {
  // 700 bytes of plaintext need 716 bytes of room.
  if (out.size() < plaintext.size() + kTagSize) return 0;
  const auto nonce = make_nonce(salt, counter);
  unsigned long long written = 0;
  if (crypto_aead_chacha20poly1305_ietf_encrypt(out.data(), &written, plaintext.data(), plaintext.size(),
                                                aad.data(), aad.size(), nullptr, nonce.data(),
                                                key.data()) != 0) {
    return 0;
  }
  return static_cast<std::size_t>(written);
}

bool aead_open(const Key& key, std::span<const std::uint8_t, kNonceSize> nonce,
               std::span<const std::uint8_t> aad, std::span<const std::uint8_t> sealed,
               std::span<std::uint8_t> out) noexcept {
  // The tag test comes first, since the subtraction would otherwise wrap around. Exactly 16 bytes
  // is a sealed empty message.
  if (sealed.size() < kTagSize || out.size() < sealed.size() - kTagSize) return false;
  unsigned long long written = 0;
  return crypto_aead_chacha20poly1305_ietf_decrypt(out.data(), &written, nullptr, sealed.data(),
                                                   sealed.size(), aad.data(), aad.size(), nonce.data(),
                                                   key.data()) == 0;
}

}  // namespace varnik::sifre
