#pragma once
// Opens the packets one peer sends, with a 64-packet replay window. Not thread-safe: each peer's
// opener is used under the engine's peer-table lock.

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/result.hpp"
#include "sifre/sealed_packet.hpp"

namespace varnik::sifre {

enum class OpenError : std::uint8_t {
  Foreign,        // not a sealed packet of this family, or an older version of it
  Newer,          // a sealed packet of a newer version than ours
  Undecryptable,  // too short, or the tag does not verify under the peer's key
  Replayed,       // authentic, but its counter was accepted before or is too old
};

inline constexpr std::size_t kReplayWindow = 64;

class PacketOpener {
 public:
  explicit PacketOpener(const Key& key, const Magic& magic = kSealedMagic) noexcept;

  // Opens `datagram` into `out` (at least datagram.size() - kSealOverhead bytes) and returns the
  // plaintext length. The replay window moves only for authentic packets. Any single thread at a
  // time; never allocates.
  common::Result<std::size_t, OpenError> open(std::span<const std::uint8_t> datagram,
                                              std::span<std::uint8_t> out) noexcept;

  std::uint64_t highest() const noexcept { return highest_; }

 private:
  // True when counter `c` is new; records it.
  bool accept_counter(std::uint64_t c) noexcept;

  Key key_;
  Magic magic_;
  std::uint64_t highest_ = 0;
  std::uint64_t window_ = 0;
  bool first_ = true;
};

}  // namespace varnik::sifre
