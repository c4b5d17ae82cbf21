#pragma once
// Layout of a sealed packet: magic, the sealer's salt, the counter, then the ChaCha20-Poly1305
// ciphertext and tag. The 12-byte nonce is salt followed by the little-endian counter; the
// associated data is the magic.
//
//   0      4      8              16         16+n     16+n+16
//   | magic| salt | counter (u64) | ciphertext | tag    |

#include <array>
#include <cstddef>
#include <cstdint>

namespace varnik::sifre {

using Key = std::array<std::uint8_t, 32>;
using Magic = std::array<std::uint8_t, 4>;
using Salt = std::array<std::uint8_t, 4>;

inline constexpr Magic kSealedMagic{'V', 'R', 'C', '2'};

inline constexpr std::size_t kMagicOffset = 0;
inline constexpr std::size_t kSaltOffset = 4;
inline constexpr std::size_t kCounterOffset = 8;
inline constexpr std::size_t kCiphertextOffset = 16;
inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;
inline constexpr std::size_t kHeaderSize = kCiphertextOffset;
inline constexpr std::size_t kSealOverhead = kHeaderSize + kTagSize;

static_assert(kSaltOffset == kMagicOffset + sizeof(Magic));
static_assert(kCounterOffset == kSaltOffset + sizeof(Salt));
static_assert(kCiphertextOffset == kCounterOffset + sizeof(std::uint64_t));
static_assert(kNonceSize == sizeof(Salt) + sizeof(std::uint64_t));
static_assert(kSealOverhead == 32);

}  // namespace varnik::sifre
