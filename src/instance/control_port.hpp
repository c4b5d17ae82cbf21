#pragma once
// The instance's control server port: 0 while no server runs. Stored once by the first initialize
// (set-up thread) from the server's start; read by the editor host, which hands it to the page,
// with the server's access token.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace varnik::instance {

using ControlPort = std::atomic<std::uint16_t>;
static_assert(ControlPort::is_always_lock_free);

// Set-up thread; allocates.
inline std::shared_ptr<ControlPort> make_control_port() {
  return std::make_shared<ControlPort>(0);
}

// The control server's access token: empty while no server runs. Set by the first initialize,
// read by the editor host; never by the audio thread.
class ControlToken {
 public:
  // Set-up thread; allocates.
  void set(std::string token) {
    const std::lock_guard lock(mutex_);
    token_ = std::move(token);
  }
  // Any thread but the audio thread; allocates.
  std::string get() const {
    const std::lock_guard lock(mutex_);
    return token_;
  }

 private:
  mutable std::mutex mutex_;
  std::string token_;
};

}  // namespace varnik::instance
