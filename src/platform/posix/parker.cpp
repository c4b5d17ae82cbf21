/*
 * Lets a thread sleep until another wakes it or a time limit passes, using one futex word that
 * also remembers a wake sent before the sleep.
 */
#include "platform/parker.hpp"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <ctime>

namespace varnik::platform {
namespace {

void futex_wait(std::atomic<std::int32_t>* word, std::int32_t expected, std::uint32_t timeout_ms) noexcept {
  timespec ts{static_cast<time_t>(timeout_ms / 1000), static_cast<long>(timeout_ms % 1000) * 1'000'000};
  ::syscall(SYS_futex, reinterpret_cast<std::int32_t*>(word), FUTEX_WAIT_PRIVATE, expected, &ts, nullptr, 0);
}

void futex_wake_one(std::atomic<std::int32_t>* word) noexcept {
  ::syscall(SYS_futex, reinterpret_cast<std::int32_t*>(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace

// The kernel treats the atomic as a plain 32-bit word, so the two must have the same size.
static_assert(sizeof(std::atomic<std::int32_t>) == sizeof(std::int32_t));

void Parker::park_for(std::uint32_t timeout_ms) noexcept {
  // Notified: consume the wake and return. Empty: now parked.
  if (state_.fetch_sub(1, std::memory_order_acquire) == kNotified) return;
  futex_wait(&state_, kParked, timeout_ms);  // returns at once if the state is no longer parked
  // Reached after a wake, a timeout or a signal alike. The exchange also consumes a wake that
  // arrives just after the timeout, so it does not leak into the next park.
  state_.exchange(kEmpty, std::memory_order_acquire);
}

void Parker::unpark() noexcept {
  // Only a parked thread costs a system call; otherwise the stored state makes the next park_for
  // return at once.
  if (state_.exchange(kNotified, std::memory_order_release) == kParked) futex_wake_one(&state_);
}

}  // namespace varnik::platform
