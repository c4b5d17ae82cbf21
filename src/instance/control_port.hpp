#pragma once
// The instance's control server port: 0 while no server runs. Stored once by the first initialize
// (set-up thread) from the server's start; read by the editor host, which hands it to the page.

#include <atomic>
#include <cstdint>
#include <memory>

namespace varnik::instance {

using ControlPort = std::atomic<std::uint16_t>;
static_assert(ControlPort::is_always_lock_free);

// Set-up thread; allocates.
inline std::shared_ptr<ControlPort> make_control_port() {
  return std::make_shared<ControlPort>(0);
}

}  // namespace varnik::instance
