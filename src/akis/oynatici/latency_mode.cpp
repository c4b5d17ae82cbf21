/*
 * Keeps the mode in a function-local static, so callers share one atomic, initially 0.
 */
#include "akis/oynatici/latency_mode.hpp"

namespace varnik::akis::oynatici {

std::atomic<std::uint8_t>& process_latency_mode() noexcept {
  static std::atomic<std::uint8_t> mode{0};
  static_assert(std::atomic<std::uint8_t>::is_always_lock_free);
  return mode;
}

}  // namespace varnik::akis::oynatici
