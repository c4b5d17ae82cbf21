/*
 * Starts threads that name themselves, and sets or reads the name and raises the priority of the
 * calling thread. Each of the two description functions is looked up in kernel32 on first use and
 * kept in a function-local static. When a lookup gives null, setting a name does nothing and
 * reading one gives an empty string. Names are UTF-8 for callers and UTF-16 for the system.
 */
#include "platform/thread.hpp"

#include <windows.h>

#include <array>

#include "platform/windows/wide_text.hpp"

namespace varnik::platform {
namespace {

// Thread descriptions came with Windows 10 (1607): looked up at run time so that the plug-in still
// loads where they are missing, and names are then simply not kept.
using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);

FARPROC kernel_function(const char* name) noexcept {
  const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
  return kernel != nullptr ? ::GetProcAddress(kernel, name) : nullptr;
}

template <typename F>
F kernel_function_as(const char* name) noexcept {
  // A failed lookup stays null through both casts, and that null is what the callers test for.
  return reinterpret_cast<F>(reinterpret_cast<void*>(kernel_function(name)));
}

// Long enough for any name the code gives; longer ones are cut.
constexpr std::size_t kMaxNameUnits = 63;

}  // namespace

std::thread start_named_thread(std::string name, std::function<void()> body) {
  // The closure owns both name and body, so the caller's copies may go away; the name is set first
  // so that it is in place while the body runs.
  return std::thread([name = std::move(name), body = std::move(body)] {
    set_current_thread_name(name);
    body();
  });
}

void set_current_thread_name(std::string_view name) noexcept {
  static const auto set_description = kernel_function_as<SetDescription>("SetThreadDescription");
  if (set_description == nullptr) return;
  std::array<wchar_t, kMaxNameUnits + 1> wide{};
  const int bytes = static_cast<int>(name.size() < 4 * kMaxNameUnits ? name.size() : 4 * kMaxNameUnits);
  const int n = bytes == 0 ? 0
                           : ::MultiByteToWideChar(CP_UTF8, 0, name.data(), bytes, wide.data(),
                                                   static_cast<int>(kMaxNameUnits));
  // An explicit input length means the conversion writes no terminator of its own. The count is at
  // most 63, so the zero fits in the array's spare last element.
  wide[n > 0 ? static_cast<std::size_t>(n) : 0] = L'\0';
  set_description(::GetCurrentThread(), wide.data());
}

bool raise_to_realtime_priority() noexcept {
  return ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL) != 0;
}

std::string current_thread_name() {
  static const auto get_description = kernel_function_as<GetDescription>("GetThreadDescription");
  if (get_description == nullptr) return {};
  PWSTR description = nullptr;
  if (FAILED(get_description(::GetCurrentThread(), &description)) || description == nullptr) return {};
  // The text is copied out before LocalFree releases the system's buffer; a description that is
  // not valid UTF-16 reads as an empty name.
  std::string name = windows::to_utf8(description).value_or(std::string());
  ::LocalFree(description);
  return name;
}

}  // namespace varnik::platform
