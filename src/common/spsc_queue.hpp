#pragma once
// Wait-free single-producer single-consumer queue of fixed capacity: every queue between two
// threads of the system is one of these. The storage is allocated once, by the constructor; pushes
// and pops never allocate, never block and refuse (return false) when full or empty. One thread
// may produce and one other thread may consume at a time.

#include <atomic>
#include <cstddef>
#include <memory>
#include <new>
#include <utility>

namespace varnik::common {

template <typename T>
class SpscQueue {
 public:
  // Allocates `capacity` entries (at least 1). Set-up thread.
  explicit SpscQueue(std::size_t capacity)
      : capacity_(capacity < 1 ? 1 : capacity), slots_(new T[capacity_ + 1]) {}

  SpscQueue(const SpscQueue&) = delete;
  SpscQueue& operator=(const SpscQueue&) = delete;

  // Producer thread. Copies `item` in; false when full.
  bool try_push(const T& item) noexcept {
    return try_push_with([&](T& slot) noexcept { slot = item; });
  }

  // Producer thread. Lets `fill(T&)` write the next entry in place; the consumer sees it only after
  // `fill` returns. False when full (then `fill` is not called).
  template <typename Fill>
  bool try_push_with(Fill&& fill) noexcept {
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    const std::size_t next = advance(tail);
    if (next == head_cache_) {
      head_cache_ = head_.load(std::memory_order_acquire);
      if (next == head_cache_) return false;
    }
    std::forward<Fill>(fill)(slots_[tail]);
    tail_.store(next, std::memory_order_release);
    return true;
  }

  // Consumer thread. Moves the oldest entry out; false when empty.
  bool try_pop(T& out) noexcept {
    return try_consume([&](T& slot) noexcept { out = std::move(slot); });
  }

  // Consumer thread. Lets `use(T&)` read the oldest entry in place, then frees it. False when empty.
  template <typename Use>
  bool try_consume(Use&& use) noexcept {
    const std::size_t head = head_.load(std::memory_order_relaxed);
    if (head == tail_cache_) {
      tail_cache_ = tail_.load(std::memory_order_acquire);
      if (head == tail_cache_) return false;
    }
    std::forward<Use>(use)(slots_[head]);
    head_.store(advance(head), std::memory_order_release);
    return true;
  }

  // Entries waiting; exact from either thread's own point of view, approximate otherwise.
  std::size_t size_approx() const noexcept {
    const std::size_t head = head_.load(std::memory_order_acquire);
    const std::size_t tail = tail_.load(std::memory_order_acquire);
    return tail >= head ? tail - head : tail + capacity_ + 1 - head;
  }

  std::size_t capacity() const noexcept { return capacity_; }

 private:
  // One slot stays empty so that full and empty differ.
  std::size_t advance(std::size_t i) const noexcept { return i == capacity_ ? 0 : i + 1; }

  static constexpr std::size_t kLine = 64;  // keeps each side's indices on its own cache line

  const std::size_t capacity_;
  const std::unique_ptr<T[]> slots_;
  alignas(kLine) std::atomic<std::size_t> head_{0};  // written by the consumer
  std::size_t tail_cache_ = 0;                       // consumer's last view of tail_
  alignas(kLine) std::atomic<std::size_t> tail_{0};  // written by the producer
  std::size_t head_cache_ = 0;                       // producer's last view of head_
};

}  // namespace varnik::common
