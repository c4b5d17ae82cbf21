/*
 * Starts named threads, and reads or changes the calling thread's own name and scheduling.
 */
#include "platform/thread.hpp"

#include <pthread.h>
#include <sched.h>
#include <array>

namespace varnik::platform {
namespace {
constexpr std::size_t kMaxNameBytes = 15;  // Linux limit, without the terminating zero
}

std::thread start_named_thread(std::string name, std::function<void()> body) {
  // The new thread names itself before running body, so the name is in place for all of body's
  // work.
  return std::thread([name = std::move(name), body = std::move(body)] {
    set_current_thread_name(name);
    body();
  });
}

void set_current_thread_name(std::string_view name) noexcept {
  std::array<char, kMaxNameBytes + 1> buffer{};
  // Longer names are cut because pthread_setname_np would refuse them outright:
  // "audio-render-worker" becomes "audio-render-wo". The extra zeroed byte ends the text.
  const std::size_t n = name.size() < kMaxNameBytes ? name.size() : kMaxNameBytes;
  name.copy(buffer.data(), n);
  ::pthread_setname_np(::pthread_self(), buffer.data());
}

bool raise_to_realtime_priority() noexcept {
  // A middle first-in-first-out priority: above every ordinary thread, below the system's own.
  const int low = ::sched_get_priority_min(SCHED_FIFO), high = ::sched_get_priority_max(SCHED_FIFO);
  if (low < 0 || high < 0) return false;
  sched_param param{};
  // Linux gives 1 to 99 for this policy, so the result is 1 + 98 / 2 = 50.
  param.sched_priority = low + (high - low) / 2;
  // Fails when the process lacks the right to real-time scheduling; the thread then keeps its
  // former priority.
  return ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &param) == 0;
}

std::string current_thread_name() {
  std::array<char, kMaxNameBytes + 1> buffer{};
  if (::pthread_getname_np(::pthread_self(), buffer.data(), buffer.size()) != 0) return {};
  return std::string(buffer.data());
}

}  // namespace varnik::platform
