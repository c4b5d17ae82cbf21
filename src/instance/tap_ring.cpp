/*
 * Moves samples from one producer to one consumer; each side advances only its own position,
 * publishing it with a release store that the other side reads with acquire.
 */
#include "instance/tap_ring.hpp"

#include <algorithm>
#include <cstring>

namespace varnik::instance {

// A capacity of zero would make the modulo operations divide by zero.
TapRing::TapRing(std::size_t capacity)
    : capacity_(std::max<std::size_t>(capacity, 1)), samples_(new float[capacity_]()) {}

bool TapRing::try_write(const float* samples, std::size_t n) noexcept {
  const std::size_t write = write_.load(std::memory_order_relaxed);
  // An old view of read_ can only understate the free space, so the shared position is loaded only
  // when the samples seem not to fit.
  if (capacity_ - distance(write, cached_read_) < n) {
    cached_read_ = read_.load(std::memory_order_acquire);
    if (capacity_ - distance(write, cached_read_) < n) return false;
  }
  const std::size_t at = wrap(write);
  // With capacity 4, position 6 and n 3, two samples go to index 2, one to index 0, and the
  // position becomes 1.
  const std::size_t first = std::min(n, capacity_ - at);
  std::memcpy(&samples_[at], samples, first * sizeof(float));
  std::memcpy(&samples_[0], samples + first, (n - first) * sizeof(float));
  write_.store((write + n) % (2 * capacity_), std::memory_order_release);
  return true;
}

std::size_t TapRing::read(float* out, std::size_t max) noexcept {
  const std::size_t read = read_.load(std::memory_order_relaxed);
  const std::size_t n = std::min(max, distance(write_.load(std::memory_order_acquire), read));
  const std::size_t at = wrap(read);
  const std::size_t first = std::min(n, capacity_ - at);
  std::memcpy(out, &samples_[at], first * sizeof(float));
  std::memcpy(out + first, &samples_[0], (n - first) * sizeof(float));
  // Stored after the copy, since the producer may overwrite these samples once it sees the new
  // position.
  read_.store((read + n) % (2 * capacity_), std::memory_order_release);
  return n;
}

std::size_t TapRing::skip(std::size_t max) noexcept {
  const std::size_t read = read_.load(std::memory_order_relaxed);
  const std::size_t n = std::min(max, distance(write_.load(std::memory_order_acquire), read));
  read_.store((read + n) % (2 * capacity_), std::memory_order_release);
  return n;
}

std::size_t TapRing::available() const noexcept {
  return distance(write_.load(std::memory_order_acquire), read_.load(std::memory_order_relaxed));
}

}  // namespace varnik::instance
