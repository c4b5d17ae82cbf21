/*
 * Encrypts a member's card under a shared key and opens it again, binding it to one room and one
 * sender. The sealed form is the nonce, then the ciphertext with its tag, so it carries all that
 * opening needs besides key, room and sender. Those two are authenticated but not stored, and the
 * caller must supply them again.
 */
#include "sifre/card_seal.hpp"

#include <sodium.h>

#include <algorithm>

#include "platform/random.hpp"

namespace varnik::sifre {
namespace {

static_assert(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES == kCardNonceSize);
static_assert(crypto_aead_xchacha20poly1305_ietf_ABYTES == kCardTagSize);
static_assert(crypto_aead_xchacha20poly1305_ietf_KEYBYTES == kCardKeySize);

using AssociatedData = std::array<std::uint8_t, kRoomIdSize + kCardSenderIdSize>;

// Both parts have fixed lengths, so the joined bytes cannot be split in a second way. The order
// must be the same for sealing and opening.
AssociatedData associated_data(const RoomId& room, const CardSenderId& sender) noexcept {
  AssociatedData ad{};
  std::copy(room.begin(), room.end(), ad.begin());
  std::copy(sender.begin(), sender.end(), ad.begin() + kRoomIdSize);
  return ad;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> seal_card(const CardKey& key, const RoomId& room,
                                                   const CardSenderId& sender,
                                                   std::span<const std::uint8_t> card) {
  if (card.size() > kMaxCardSize) return std::nullopt;
  std::vector<std::uint8_t> sealed(kCardSealOverhead + card.size());
  // A random 24-byte nonce: members seal with one key and keep no counter between them.
  if (!platform::fill_random(std::span(sealed).first(kCardNonceSize))) return std::nullopt;
  const AssociatedData ad = associated_data(room, sender);
  unsigned long long written = 0;
  // The nonce is read from the front of the same buffer that receives the ciphertext behind it, so
  // it must be filled in first.
  if (crypto_aead_xchacha20poly1305_ietf_encrypt(sealed.data() + kCardNonceSize, &written, card.data(),
                                                 card.size(), ad.data(), ad.size(), nullptr, sealed.data(),
                                                 key.data()) != 0 ||
      written != card.size() + kCardTagSize) {
    return std::nullopt;
  }
  return sealed;
}

std::optional<std::vector<std::uint8_t>> open_card(const CardKey& key, const RoomId& room,
                                                   const CardSenderId& sender,
                                                   std::span<const std::uint8_t> sealed) {
  // The lower bound keeps the subtraction below from wrapping, and the upper one limits the
  // allocation. Exactly the overhead is an empty card.
  if (sealed.size() < kCardSealOverhead || sealed.size() > kMaxSealedCardSize) return std::nullopt;
  std::vector<std::uint8_t> card(sealed.size() - kCardSealOverhead);
  const AssociatedData ad = associated_data(room, sender);
  unsigned long long written = 0;
  // A wrong key, room or sender fails here just like altered bytes, and the caller cannot tell
  // which it was.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(
          card.data(), &written, nullptr, sealed.data() + kCardNonceSize, sealed.size() - kCardNonceSize,
          ad.data(), ad.size(), sealed.data(), key.data()) != 0 ||
      written != card.size()) {
    return std::nullopt;
  }
  return card;
}

}  // namespace varnik::sifre
