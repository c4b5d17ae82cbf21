#pragma once
// A wait-free single-producer single-consumer ring of float samples through which the control
// bridge reads an instance's audio. A write is whole or not made at all. Positions run modulo twice
// the capacity, so a full ring and an empty one differ without a spare slot.

#include <atomic>
#include <cstddef>
#include <memory>

namespace varnik::instance {

class TapRing {
 public:
  // Set-up thread; allocates `capacity` samples (at least 1).
  explicit TapRing(std::size_t capacity);

  // Producer (the audio thread): all `n` samples, or none when they do not fit. Never allocates,
  // locks or blocks.
  bool try_write(const float* samples, std::size_t n) noexcept;

  // Consumer: moves up to `max` of the oldest samples to `out` and returns how many.
  std::size_t read(float* out, std::size_t max) noexcept;
  // Consumer: forgets up to `max` of the oldest samples and returns how many.
  std::size_t skip(std::size_t max) noexcept;
  // Consumer: samples waiting.
  std::size_t available() const noexcept;

  std::size_t capacity() const noexcept { return capacity_; }

 private:
  std::size_t wrap(std::size_t position) const noexcept { return position % capacity_; }
  std::size_t distance(std::size_t write, std::size_t read) const noexcept {
    return write >= read ? write - read : write + 2 * capacity_ - read;
  }

  const std::size_t capacity_;
  const std::unique_ptr<float[]> samples_;
  alignas(64) std::atomic<std::size_t> read_{0};   // consumer's, modulo 2 x capacity
  alignas(64) std::atomic<std::size_t> write_{0};  // producer's, modulo 2 x capacity
  std::size_t cached_read_ = 0;                    // producer's last view of read_
};

}  // namespace varnik::instance
