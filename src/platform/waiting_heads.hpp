#pragma once
// The rules the loopback HTTP listeners share for requests whose heads have not come whole yet:
// any program of any user can connect to 127.0.0.1 and then send nothing, so a head gets a short
// deadline of its own, and only a few connections may wait for theirs at once. A newcomer takes the
// place of the one that has waited longest: a client that sends its head at once (a page, a browser)
// is read long before it could be pushed out, while idle ones cannot keep it out.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace varnik::platform {

// From the accept to the blank line that ends the head.
inline constexpr std::chrono::seconds kHeadDeadline{2};
// Connections waiting for their heads at once, per listener.
inline constexpr std::size_t kMaxWaitingHeads = 8;

// The connections of one listener whose heads are still awaited. Any thread; allocates.
class WaitingHeads {
 public:
  // A connection's place while its head is awaited; given back when it is destroyed or left.
  class Place {
   public:
    Place() = default;
    Place(std::shared_ptr<WaitingHeads> heads, std::uint64_t id) noexcept
        : heads_(std::move(heads)), id_(id) {}
    Place(Place&& other) noexcept : heads_(std::move(other.heads_)), id_(other.id_) {}
    Place& operator=(Place&& other) noexcept {
      if (this != &other) {
        leave();
        heads_ = std::move(other.heads_);
        id_ = other.id_;
      }
      return *this;
    }
    ~Place() { leave(); }
    // The head is in (or the connection is gone): the place is free for another.
    void leave() noexcept {
      if (const auto heads = std::exchange(heads_, nullptr)) heads->forget(id_);
    }

   private:
    std::shared_ptr<WaitingHeads> heads_;
    std::uint64_t id_ = 0;
  };

  explicit WaitingHeads(std::size_t capacity = kMaxWaitingHeads) noexcept : capacity_(capacity) {}

  // Takes a place for a connection whose head is now awaited. When all are taken, the one held
  // longest is given up: its `push_out` is called (outside the lock, on this thread) and should close
  // that connection; it must not block.
  static Place enter(const std::shared_ptr<WaitingHeads>& heads, std::function<void()> push_out) {
    std::function<void()> pushed;
    std::uint64_t id = 0;
    {
      const std::lock_guard lock(heads->mutex_);
      if (heads->waiting_.size() >= heads->capacity_ && !heads->waiting_.empty()) {
        pushed = std::move(heads->waiting_.front().second);
        heads->waiting_.pop_front();
      }
      id = ++heads->last_id_;
      heads->waiting_.emplace_back(id, std::move(push_out));
    }
    if (pushed) pushed();
    return Place(heads, id);
  }

  // Connections waiting now. Never allocates.
  std::size_t size() const {
    const std::lock_guard lock(mutex_);
    return waiting_.size();
  }

 private:
  void forget(std::uint64_t id) noexcept {
    std::function<void()> gone;  // destroyed outside the lock
    const std::lock_guard lock(mutex_);
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
      if (it->first == id) {
        gone = std::move(it->second);
        waiting_.erase(it);
        break;
      }
    }
  }

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::deque<std::pair<std::uint64_t, std::function<void()>>> waiting_;  // oldest first
  std::uint64_t last_id_ = 0;
};

}  // namespace varnik::platform
