/*
 * Hashes with libsodium's SipHash-2-4 and joins the eight output bytes lowest first, so the number
 * does not depend on the machine's byte order.
 */
#include "relay/keyed_hash.hpp"

#include <sodium.h>

namespace varnik::relay {

// The library takes a bare key pointer and could not notice a wrong size itself.
static_assert(kHashKeySize == crypto_shorthash_siphash24_KEYBYTES);
static_assert(crypto_shorthash_siphash24_BYTES == sizeof(std::uint64_t));

std::uint64_t keyed_hash(const HashKey& key, common::Bytes bytes) noexcept {
  unsigned char out[crypto_shorthash_siphash24_BYTES];
  crypto_shorthash_siphash24(out, bytes.data(), bytes.size(), key.data());
  std::uint64_t h = 0;
  for (std::size_t i = 0; i < sizeof out; ++i)
    h |= static_cast<std::uint64_t>(out[i]) << (8 * i);
  return h;
}

}  // namespace varnik::relay
