#pragma once
// The named event by which a process of ours is asked to end: its parent sets it, the process
// watches it once it catches stop requests. Internal to the Windows side of the platform layer.

#include <cstddef>
#include <cstdint>
#include <cwchar>

namespace varnik::platform::windows {

// "Local\varnik-stop-" and up to ten digits of the process id, with the terminating zero.
inline constexpr std::size_t kStopEventNameSize = 40;

// Writes the event's name for process `pid` into `out`. Any thread; does not allocate.
inline void stop_event_name(std::uint32_t pid, wchar_t (&out)[kStopEventNameSize]) noexcept {
  std::swprintf(out, kStopEventNameSize, L"Local\\varnik-stop-%lu", static_cast<unsigned long>(pid));
}

}  // namespace varnik::platform::windows
