/*
 * Keeps the stored audio as a start position and a frame count. The place for the next frame
 * follows from both, so dropping old frames is mere arithmetic, and a copy that crosses the end of
 * storage is split in two.
 */
#include "akis/halka/ring_buffer.hpp"

#include <algorithm>
#include <cstring>

namespace varnik::akis::halka {

RingBuffer::RingBuffer(std::size_t capacity, std::size_t channels)
    : channels_(std::max<std::size_t>(channels, 1)),
      capacity_(std::max<std::size_t>(capacity, 1)),
      storage_(new float[capacity_ * channels_]()) {}

std::size_t RingBuffer::write(const float* samples, std::size_t length) noexcept {
  const std::size_t frames = length / channels_;
  std::size_t dropped_old = 0;
  if (count_ + frames > capacity_) {
    // With capacity 4 and 3 frames held, writing 6 drops the 3 old ones, skips the first 2 new
    // ones and returns 5.
    dropped_old = std::min(count_, count_ + frames - capacity_);
    consume(dropped_old);
  }
  const std::size_t skipped_new = frames > capacity_ ? frames - capacity_ : 0;
  const float* src = samples + skipped_new * channels_;
  std::size_t left = frames - skipped_new;
  while (left > 0) {
    const std::size_t at = wrap(read_position_ + count_);
    const std::size_t n = std::min(left, capacity_ - at);
    std::memcpy(&storage_[at * channels_], src, n * channels_ * sizeof(float));
    src += n * channels_;
    count_ += n;
    left -= n;
  }
  return dropped_old + skipped_new;
}

std::size_t RingBuffer::read(float* dest, std::size_t length) noexcept {
  const std::size_t n = std::min(count_, length / channels_);
  std::size_t done = 0;
  while (done < n) {
    const std::size_t chunk = std::min(n - done, contiguous_from(done));
    std::memcpy(dest + done * channels_, frame(done), chunk * channels_ * sizeof(float));
    done += chunk;
  }
  // Must follow the copy, since frame(done) counts from read_position_, which this moves.
  consume(n);
  return n;
}

void RingBuffer::commit(std::size_t n) noexcept {
  // Frames that would lie past the end of storage need a second tail() and commit().
  count_ += std::min(n, contiguous_room());
}

void RingBuffer::consume(std::size_t n) noexcept {
  n = std::min(n, count_);
  read_position_ = wrap(read_position_ + n);
  count_ -= n;
}

}  // namespace varnik::akis::halka
