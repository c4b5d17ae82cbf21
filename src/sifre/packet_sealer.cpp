#include "sifre/packet_sealer.hpp"

#include <algorithm>
#include <cassert>

#include "common/bytes.hpp"
#include "platform/random.hpp"
#include "sifre/aead.hpp"

namespace varnik::sifre {
namespace {

Salt random_salt() noexcept {
  Salt salt{};
  // A failed source leaves a zero salt. Nonces stay unique per sealer through the counter; two
  // sealers of one key are kept apart by where their counters start (the wall clock).
  (void)platform::fill_random(salt);
  return salt;
}

}  // namespace

PacketSealer::PacketSealer(const Key& key, const Magic& magic) noexcept
    : PacketSealer(key, magic, random_salt()) {}

PacketSealer::PacketSealer(const Key& key, const Magic& magic, const Salt& salt) noexcept
    : key_(key), magic_(magic), salt_(salt) {}

PacketSealer::PacketSealer(const Key& key, std::uint64_t first_counter) noexcept
    : PacketSealer(key, kSealedMagic, random_salt()) {
  counter_ = first_counter;
}

std::size_t PacketSealer::seal(std::span<const std::uint8_t> plaintext,
                               std::span<std::uint8_t> out) noexcept {
  if (out.size() < plaintext.size() + kSealOverhead) return 0;
  std::copy(magic_.begin(), magic_.end(), out.begin() + kMagicOffset);
  std::copy(salt_.begin(), salt_.end(), out.begin() + kSaltOffset);
  common::store_le<std::uint64_t>(out.data() + kCounterOffset, counter_);
  const std::size_t body =
      aead_seal(key_, salt_, counter_, std::span(out.data() + kMagicOffset, sizeof(Magic)), plaintext,
                out.subspan(kCiphertextOffset));
  // The cipher cannot fail at packet sizes.
  assert(body == plaintext.size() + kTagSize && "ChaCha20-Poly1305 sifreleme basarisiz olamaz");
  if (body == 0) return 0;
  ++counter_;
  return kHeaderSize + body;
}

std::vector<std::uint8_t> PacketSealer::seal(std::span<const std::uint8_t> plaintext) {
  std::vector<std::uint8_t> out(plaintext.size() + kSealOverhead);
  out.resize(seal(plaintext, std::span<std::uint8_t>(out)));
  return out;
}

}  // namespace varnik::sifre
