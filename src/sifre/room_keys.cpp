/*
 * Fills RoomKeys by hashing one fixed text per field with libsodium's keyed BLAKE2b, so equal
 * secrets give equal keys on every member's machine.
 */
#include "sifre/room_keys.hpp"

#include <sodium.h>

#include <string_view>

namespace varnik::sifre {
namespace {

// Hashed without a terminating null; changing a text gives every room a new id or card key.
constexpr std::string_view kRoomIdText = "varnik oda kimligi";
constexpr std::string_view kCardKeyText = "varnik oda karti";

static_assert(kRoomIdSize >= crypto_generichash_BYTES_MIN && kCardKeySize <= crypto_generichash_BYTES_MAX);
static_assert(kRoomSecretSize >= crypto_generichash_KEYBYTES_MIN &&
              kRoomSecretSize <= crypto_generichash_KEYBYTES_MAX);

// N sets the digest length: 16 bytes for the id, 32 for the card key.
template <std::size_t N>
void keyed_digest(const RoomSecret& secret, std::string_view text,
                  std::array<std::uint8_t, N>& out) noexcept {
  crypto_generichash(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                     secret.data(), secret.size());
}

}  // namespace

RoomKeys derive_room_keys(const RoomSecret& secret) noexcept {
  RoomKeys keys;
  keyed_digest(secret, kRoomIdText, keys.room_id);
  keyed_digest(secret, kCardKeyText, keys.card_key);
  return keys;
}

}  // namespace varnik::sifre
