#include "platform/stop_request.hpp"

#include <windows.h>

#include <atomic>

#include "platform/windows/stop_event.hpp"

namespace varnik::platform {
namespace {

std::atomic<bool> g_stop_requested{false};

BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      g_stop_requested.store(true, std::memory_order_relaxed);
      return TRUE;
    default:
      return FALSE;
  }
}

VOID CALLBACK on_stop_event(PVOID, BOOLEAN) {
  g_stop_requested.store(true, std::memory_order_relaxed);
}

}  // namespace

void catch_stop_requests() noexcept {
  ::SetConsoleCtrlHandler(on_console_event, TRUE);
  // Windows has no signal a parent can send to ask a program to end: a parent of ours sets this
  // process's named stop event instead (ChildProcess::request_stop). Kept for the process's life.
  wchar_t name[windows::kStopEventNameSize];
  windows::stop_event_name(::GetCurrentProcessId(), name);
  const HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, name);
  if (event == nullptr) return;
  HANDLE wait = nullptr;
  ::RegisterWaitForSingleObject(&wait, event, on_stop_event, nullptr, INFINITE, WT_EXECUTEONLYONCE);
}

bool stop_requested() noexcept {
  return g_stop_requested.load(std::memory_order_relaxed);
}

}  // namespace varnik::platform
