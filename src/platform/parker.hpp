#pragma once
// Lets one thread sleep until another wakes it or a time-out passes. A wake that arrives while the
// thread is not parked is remembered, so the next park returns at once.

#include <atomic>
#include <cstdint>

namespace varnik::platform {

class Parker {
 public:
  // Only the owning thread. Returns when woken or after `timeout_ms`; never allocates.
  void park_for(std::uint32_t timeout_ms) noexcept;

  // Any thread, including the audio thread: marks the owner notified and makes one system call
  // only when it is actually parked. Never allocates, locks or blocks.
  void unpark() noexcept;

 private:
  static constexpr std::int32_t kEmpty = 0;
  static constexpr std::int32_t kNotified = 1;
  static constexpr std::int32_t kParked = -1;
  std::atomic<std::int32_t> state_{kEmpty};
};

}  // namespace varnik::platform
