#include "platform/windows/winsock.hpp"

// clang-format off
#include <winsock2.h>
// clang-format on

namespace varnik::platform::windows {

bool winsock_ready() noexcept {
  // Never cleaned up: sockets may outlive any object that would own the start-up, and Windows ends
  // Winsock with the process.
  static const bool ready = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

}  // namespace varnik::platform::windows
