#pragma once
// ChaCha20-Poly1305 (RFC 8439) with the nonce built the way sealed packets build it: the 4-byte salt
// followed by the 8-byte little-endian counter. Both functions are pure, callable from any thread,
// and never allocate.

#include <cstddef>
#include <cstdint>
#include <span>

#include "sifre/sealed_packet.hpp"

namespace varnik::sifre {

// Writes ciphertext followed by the 16-byte tag to `out`, which must hold plaintext.size() + 16
// bytes. Returns the bytes written, or 0 when `out` is too small or the cipher refused.
std::size_t aead_seal(const Key& key, const Salt& salt, std::uint64_t counter,
                      std::span<const std::uint8_t> aad, std::span<const std::uint8_t> plaintext,
                      std::span<std::uint8_t> out) noexcept;

// Verifies and decrypts ciphertext-with-tag into `out` (at least sealed.size() - 16 bytes). Returns
// false, writing nothing, when the tag does not verify or the sizes do not fit.
bool aead_open(const Key& key, std::span<const std::uint8_t, kNonceSize> nonce,
               std::span<const std::uint8_t> aad, std::span<const std::uint8_t> sealed,
               std::span<std::uint8_t> out) noexcept;

// The nonce for a salt and a counter.
std::array<std::uint8_t, kNonceSize> make_nonce(const Salt& salt, std::uint64_t counter) noexcept;

}  // namespace varnik::sifre
