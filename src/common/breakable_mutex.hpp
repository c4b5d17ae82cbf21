#pragma once
// A mutex that remembers when a holder failed (left by an exception) while holding it. Later
// holders see it as broken and decide for themselves whether to go on or to skip their work.

#include <exception>
#include <mutex>

namespace varnik::common {

class BreakableMutex {
 public:
  class Guard {
   public:
    explicit Guard(BreakableMutex& mutex) : mutex_(mutex), exceptions_(std::uncaught_exceptions()) {
      mutex_.mutex_.lock();
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
      if (std::uncaught_exceptions() > exceptions_) mutex_.broken_ = true;
      mutex_.mutex_.unlock();
    }
    // True when an earlier holder failed while holding the lock.
    bool broken() const noexcept { return mutex_.broken_; }

   private:
    BreakableMutex& mutex_;
    int exceptions_;
  };

  // Blocks until the lock is free. Never on the audio thread.
  [[nodiscard]] Guard lock() { return Guard(*this); }

  // For tests of the broken-lock paths.
  void mark_broken() {
    std::lock_guard g(mutex_);
    broken_ = true;
  }

 private:
  std::mutex mutex_;
  bool broken_ = false;  // written and read only under mutex_
};

}  // namespace varnik::common
