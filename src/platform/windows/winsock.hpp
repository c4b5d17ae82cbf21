#pragma once
// Winsock, started once for the whole process before the first socket call. Internal to the
// Windows side of the platform layer.

namespace varnik::platform::windows {

// True when Winsock is ready. Any thread; the first call blocks briefly.
bool winsock_ready() noexcept;

}  // namespace varnik::platform::windows
