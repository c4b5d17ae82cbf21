/*
 * Turns one datagram from a peer into plaintext or a reason for refusing it. Magic and sizes are
 * checked first, then the tag, and the counter last: checked any earlier, a packet that fails to
 * authenticate could push the replay window past the genuine ones.
 */
#include "sifre/packet_opener.hpp"

#include <algorithm>

#include "common/bytes.hpp"
#include "sifre/aead.hpp"

namespace varnik::sifre {

PacketOpener::PacketOpener(const Key& key, const Magic& magic) noexcept : key_(key), magic_(magic) {}

common::Result<std::size_t, OpenError> PacketOpener::open(std::span<const std::uint8_t> datagram,
                                                          std::span<std::uint8_t> out) noexcept {
  if (datagram.size() < sizeof(Magic)) return OpenError::Foreign;
  if (!std::equal(magic_.begin(), magic_.end(), datagram.begin())) {
    const bool same_family = std::equal(magic_.begin(), magic_.end() - 1, datagram.begin());
    // With the default magic, VRC3 gives Newer while VRC1 gives Foreign.
    return same_family && datagram[3] > magic_[3] ? OpenError::Newer : OpenError::Foreign;
  }
  if (datagram.size() < kSealOverhead) return OpenError::Undecryptable;

  const std::size_t length = datagram.size() - kSealOverhead;
  if (out.size() < length) return OpenError::Undecryptable;  // larger than anything we send
  const auto nonce = datagram.subspan<kSaltOffset, kNonceSize>();
  if (!aead_open(key_, nonce, datagram.first(sizeof(Magic)), datagram.subspan(kCiphertextOffset), out)) {
    return OpenError::Undecryptable;
  }
  if (!accept_counter(common::load_le<std::uint64_t>(datagram.data() + kCounterOffset))) {
    return OpenError::Replayed;
  }
  return length;
}

bool PacketOpener::accept_counter(std::uint64_t c) noexcept {
  if (first_) {
    highest_ = c;
    window_ = 1;
    first_ = false;
    return true;
  }
  if (c > highest_) {
    const std::uint64_t d = c - highest_;
    // Bit i stands for counter highest_ - i. Going from 10 to 13 turns 0b1 into 0b1001; a jump of
    // 64 or more starts afresh, as shifting a 64-bit value that far is undefined.
    window_ = d < kReplayWindow ? (window_ << d) | 1u : 1u;
    highest_ = c;
    return true;
  }
  const std::uint64_t d = highest_ - c;
  if (d >= kReplayWindow || (window_ >> d) & 1u) return false;
  window_ |= std::uint64_t{1} << d;
  return true;
}

}  // namespace varnik::sifre
