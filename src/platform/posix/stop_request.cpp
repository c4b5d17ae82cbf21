/*
 * Turns SIGINT and SIGTERM into a flag for the program to poll: catch_stop_requests installs the
 * handler, which sets the flag that stop_requested reads.
 */
#include "platform/stop_request.hpp"

#include <signal.h>

#include <atomic>

namespace varnik::platform {
namespace {

std::atomic<bool> g_stop_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

extern "C" void on_stop_signal(int) {
  g_stop_requested.store(true, std::memory_order_relaxed);
}

}  // namespace

void catch_stop_requests() noexcept {
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  // Many interrupted system calls then resume instead of failing with EINTR, so a blocked thread
  // may not notice the stop until its call ends.
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

bool stop_requested() noexcept {
  return g_stop_requested.load(std::memory_order_relaxed);
}

}  // namespace varnik::platform
