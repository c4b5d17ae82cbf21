#pragma once
// Seals every packet an engine sends under its own key. Not thread-safe: the engine guards its one
// sealer with a lock so that a counter is never used twice.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "sifre/sealed_packet.hpp"

namespace varnik::sifre {

class PacketSealer {
 public:
  // Counter 0 and a salt from the operating system's random source. Set-up threads.
  PacketSealer(const Key& key, const Magic& magic = kSealedMagic) noexcept;
  // With a given salt, for tests and vectors.
  PacketSealer(const Key& key, const Magic& magic, const Salt& salt) noexcept;
  // Counting on from `first_counter`, with a fresh random salt. A key that outlives the engine (one
  // pair's, between two lasting identities) starts from the wall clock in microseconds: a peer's
  // replay window, which still holds the counters of our previous run, takes the new ones, and a
  // counter (with its nonce) is never used twice under the key as long as fewer than a million
  // packets a second go out and the clock does not go back. Set-up and control threads.
  PacketSealer(const Key& key, std::uint64_t first_counter) noexcept;

  // Seals `plaintext` into `out` (at least plaintext.size() + kSealOverhead bytes) and advances the
  // counter. Returns the sealed size, or 0 (counter unchanged) when `out` is too small. Any single
  // thread at a time; never allocates.
  std::size_t seal(std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> out) noexcept;

  // Allocating form for set-up code and tests.
  std::vector<std::uint8_t> seal(std::span<const std::uint8_t> plaintext);

  // The counter the next packet will carry.
  std::uint64_t counter() const noexcept { return counter_; }
  const Salt& salt() const noexcept { return salt_; }

 private:
  Key key_;
  Magic magic_;
  Salt salt_;
  std::uint64_t counter_ = 0;
};

}  // namespace varnik::sifre
