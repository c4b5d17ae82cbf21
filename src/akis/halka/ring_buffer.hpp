#pragma once
// Fixed-capacity FIFO of interleaved audio frames, used by one thread (the host's audio thread)
// between the stages of the audio path. A write that does not fit drops the oldest frames, so the
// ring always holds the newest audio. Lengths passed in and out are in samples; positions and
// counts are in frames.

#include <cstddef>
#include <memory>

namespace varnik::akis::halka {

class RingBuffer {
 public:
  // Zero-filled storage for `capacity` frames of `channels` samples (both at least 1; 0 is raised
  // to 1). Set-up thread; allocates.
  RingBuffer(std::size_t capacity, std::size_t channels);

  // Appends length / channels whole frames (a trailing partial frame is ignored). Returns the
  // frames lost: old ones dropped to make room plus new ones that could not fit at all. Audio
  // thread; never allocates.
  std::size_t write(const float* samples, std::size_t length) noexcept;

  // Moves up to length / channels of the oldest frames, interleaved, to the start of `dest`, and
  // returns how many. The rest of `dest` is untouched. Audio thread; never allocates.
  std::size_t read(float* dest, std::size_t length) noexcept;

  // Forgets the oldest `n` frames (at most count()). For readers that look at frames in place.
  void consume(std::size_t n) noexcept;

  // Frame k counted from the oldest (k < count()): a pointer to its `channels()` samples.
  const float* frame(std::size_t k) const noexcept { return &storage_[channels_ * wrap(read_position_ + k)]; }
  float* frame(std::size_t k) noexcept { return &storage_[channels_ * wrap(read_position_ + k)]; }

  // How many frames from frame k on lie contiguously in storage before it wraps (at least 1; not
  // limited by count()).
  std::size_t contiguous_from(std::size_t k) const noexcept { return capacity_ - wrap(read_position_ + k); }

  // In-place writing, for a producer that can fill frames where they will lie (a decoder): room for
  // how many frames lies contiguously after the newest one, before storage wraps or the ring is full;
  // where the first of them goes; and commit, which appends the first `n` of them written there (at
  // most contiguous_room()). Audio thread; never allocate.
  std::size_t contiguous_room() const noexcept {
    const std::size_t free = capacity_ - count_;
    const std::size_t to_end = capacity_ - wrap(read_position_ + count_);
    return free < to_end ? free : to_end;
  }
  float* tail() noexcept { return &storage_[channels_ * wrap(read_position_ + count_)]; }
  void commit(std::size_t n) noexcept;

  // Empties the ring.
  void clear() noexcept { read_position_ = count_ = 0; }

  std::size_t count() const noexcept { return count_; }
  std::size_t capacity() const noexcept { return capacity_; }
  std::size_t channels() const noexcept { return channels_; }
  std::size_t read_position() const noexcept { return read_position_; }

 private:
  std::size_t wrap(std::size_t i) const noexcept { return i >= capacity_ ? i - capacity_ : i; }

  std::size_t channels_;
  std::size_t capacity_;
  std::unique_ptr<float[]> storage_;
  std::size_t read_position_ = 0;
  std::size_t count_ = 0;
};

}  // namespace varnik::akis::halka
