// Room cards as a member's engine opens them, from whatever the relay (or anyone on its path) hands
// over. The first byte picks what the rest is:
//   even: a sealed card as it comes, opened under a fixed room, card key and sender; it opens only
//         to a card of its size less the nonce and tag, and never over kMaxSealedCardSize;
//   odd:  a card to seal; it seals to at most kMaxSealedCardSize bytes when it may be sealed at all,
//         opens back to itself, and no longer opens once the byte the first byte's upper bits pick
//         is changed, or under another sender's id.

#include <sodium.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "sifre/card_seal.hpp"

namespace {

using namespace varnik;

const sifre::RoomKeys& keys() {
  static const sifre::RoomKeys k = [] {
    if (sodium_init() < 0) std::abort();
    return sifre::derive_room_keys(sifre::RoomSecret{'b', 'a', 'n', 'd'});
  }();
  return k;
}
constexpr sifre::CardSenderId kSender{'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a'};
constexpr sifre::CardSenderId kOther{'b', 'b', 'b', 'b', 'b', 'b', 'b', 'b'};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const sifre::RoomKeys& k = keys();
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  if ((data[0] & 1) == 0) {
    const auto card = sifre::open_card(k.card_key, k.room_id, kSender, rest);
    if (!card) return 0;
    if (rest.size() > sifre::kMaxSealedCardSize || card->size() + sifre::kCardSealOverhead != rest.size())
      std::abort();
    return 0;
  }
  const auto sealed = sifre::seal_card(k.card_key, k.room_id, kSender, rest);
  if (!sealed) {
    if (rest.size() <= sifre::kMaxCardSize) std::abort();  // refused a card that fits
    return 0;
  }
  if (sealed->size() > sifre::kMaxSealedCardSize) std::abort();
  const auto opened = sifre::open_card(k.card_key, k.room_id, kSender, *sealed);
  if (!opened || !std::equal(opened->begin(), opened->end(), rest.begin(), rest.end())) std::abort();
  if (sifre::open_card(k.card_key, k.room_id, kOther, *sealed)) std::abort();
  auto changed = *sealed;
  changed[(data[0] >> 1) % changed.size()] ^= 0x01;
  if (sifre::open_card(k.card_key, k.room_id, kSender, changed)) std::abort();
  return 0;
}
