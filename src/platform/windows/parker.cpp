#include "platform/parker.hpp"

#include <windows.h>

namespace varnik::platform {

static_assert(sizeof(std::atomic<std::int32_t>) == sizeof(std::int32_t));

void Parker::park_for(std::uint32_t timeout_ms) noexcept {
  // Notified: consume the wake and return. Empty: now parked.
  if (state_.fetch_sub(1, std::memory_order_acquire) == kNotified) return;
  std::int32_t parked = kParked;
  // Returns at once if the state is no longer parked.
  ::WaitOnAddress(&state_, &parked, sizeof parked, timeout_ms);
  state_.exchange(kEmpty, std::memory_order_acquire);
}

void Parker::unpark() noexcept {
  if (state_.exchange(kNotified, std::memory_order_release) == kParked) ::WakeByAddressSingle(&state_);
}

}  // namespace varnik::platform
