#include "platform/web_address.hpp"

#include <windows.h>

#include "platform/child_process.hpp"
#include "platform/environment.hpp"
#include "platform/windows/wide_text.hpp"
#include "platform/windows_command_line.hpp"

namespace varnik::platform {

std::optional<std::string> open_web_address(const std::string& url) {
  // A configured opener (tests record what they are handed) gets the address as its one argument.
  if (const auto configured = environment_variable(kUrlOpenerVariable); configured && !configured->empty()) {
    ChildProcessOptions options;
    options.program = std::filesystem::path(windows::to_wide(*configured));
    options.arguments = {url};
    options.search_path = true;
    return start_detached(options);
  }
  const auto line = cmd_start_command_line(url);
  if (!line) return "cannot open the address: it holds characters cmd would act on, or is too long";
  // cmd from the system folder by its full path, never whatever "cmd" the search order finds.
  wchar_t system[MAX_PATH];
  const UINT n = ::GetSystemDirectoryW(system, MAX_PATH);
  if (n == 0 || n >= MAX_PATH)
    return "cannot find the system folder: " + windows::error_text(::GetLastError());
  const std::wstring cmd = std::wstring(system, n) + L"\\cmd.exe";
  std::wstring command_line = windows::to_wide(*line);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(cmd.c_str(), command_line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &startup, &info))
    return "cannot start cmd: " + windows::error_text(::GetLastError());
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  return std::nullopt;
}

}  // namespace varnik::platform
