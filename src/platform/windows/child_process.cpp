#include "platform/child_process.hpp"

#include <windows.h>

#include <algorithm>
#include <cwctype>

#include "platform/windows/stop_event.hpp"
#include "platform/windows/wide_text.hpp"
#include "platform/windows_command_line.hpp"

namespace varnik::platform {
namespace {

HANDLE handle_of(std::int64_t id) noexcept {
  return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(id));
}

bool same_name(std::wstring_view a, std::wstring_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](wchar_t x, wchar_t y) { return std::towupper(x) == std::towupper(y); });
}

// This process's environment with `changes` applied, as the block CreateProcessW takes: each
// "NAME=value" ended by a zero, and one more zero at the end. Names compare without case, as
// Windows compares them.
std::wstring environment_block(const std::vector<std::pair<std::string, std::string>>& changes) {
  std::vector<std::pair<std::wstring, std::wstring>> wide_changes;
  for (const auto& [name, value] : changes)
    wide_changes.emplace_back(windows::to_wide(name), windows::to_wide(value));
  std::wstring block;
  if (wchar_t* own = ::GetEnvironmentStringsW()) {
    for (const wchar_t* entry = own; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
      const std::wstring_view text(entry);
      // Entries such as "=C:=C:\\dir" start with '=': their name runs to the next one.
      const std::size_t equals = text.find(L'=', 1);
      const std::wstring_view name = text.substr(0, equals);
      const bool replaced = std::any_of(wide_changes.begin(), wide_changes.end(),
                                        [&](const auto& change) { return same_name(change.first, name); });
      if (!replaced) block.append(text).push_back(L'\0');
    }
    ::FreeEnvironmentStringsW(own);
  }
  for (const auto& [name, value] : wide_changes)
    block.append(name).append(L"=").append(value).push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

// The child's command line: the program and its arguments, quoted as the C runtime splits them.
std::wstring command_line_of(const ChildProcessOptions& options) {
  std::vector<std::string> words{options.program.string()};
  words.insert(words.end(), options.arguments.begin(), options.arguments.end());
  return windows::to_wide(windows_command_line(words));
}

// A file the child's standard output and error go to, inheritable by the child only.
HANDLE open_output(const std::filesystem::path& file) noexcept {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return ::CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

struct Started {
  PROCESS_INFORMATION info{};
  std::string error;
};

// Starts the program; the child inherits the output file's handle and no other.
Started create_process(const ChildProcessOptions& options, DWORD flags) {
  Started started;
  const std::string program = options.program.string();
  if (options.pass_descriptor >= 0) {
    started.error = "cannot start " + program + ": passing a descriptor is not supported on Windows";
    return started;
  }
  std::wstring command_line = command_line_of(options);
  std::wstring environment = environment_block(options.environment);

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  HANDLE output = INVALID_HANDLE_VALUE;
  std::vector<char> attribute_storage;
  if (options.output_file) {
    output = open_output(*options.output_file);
    if (output == INVALID_HANDLE_VALUE) {
      started.error = "cannot start " + program + ": cannot open " + options.output_file->string() + ": " +
                      windows::error_text(::GetLastError());
      return started;
    }
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attribute_storage.resize(size);
    startup.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_storage.data());
    ::InitializeProcThreadAttributeList(startup.lpAttributeList, 1, 0, &size);
    ::UpdateProcThreadAttribute(startup.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &output,
                                sizeof output, nullptr, nullptr);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.StartupInfo.hStdOutput = output;
    startup.StartupInfo.hStdError = output;
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }
  // Without PATH search, the program is named exactly; with it, the system's own search order.
  const std::wstring application = options.search_path ? std::wstring() : options.program.wstring();
  const BOOL ok =
      ::CreateProcessW(application.empty() ? nullptr : application.c_str(), command_line.data(), nullptr,
                       nullptr, output != INVALID_HANDLE_VALUE, flags | CREATE_UNICODE_ENVIRONMENT,
                       environment.data(), nullptr, &startup.StartupInfo, &started.info);
  const DWORD error = ::GetLastError();
  if (startup.lpAttributeList != nullptr) ::DeleteProcThreadAttributeList(startup.lpAttributeList);
  if (output != INVALID_HANDLE_VALUE) ::CloseHandle(output);
  if (!ok) {
    started.error = "cannot start " + program + ": " + windows::error_text(error);
    return started;
  }
  ::CloseHandle(started.info.hThread);
  return started;
}

}  // namespace

std::optional<std::string> start_detached(const ChildProcessOptions& options) {
  Started started = create_process(options, DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP);
  if (!started.error.empty()) return started.error;
  ::CloseHandle(started.info.hProcess);
  return std::nullopt;
}

common::Result<ChildProcess, std::string> ChildProcess::start(const ChildProcessOptions& options) {
  Started started = create_process(options, 0);
  if (!started.error.empty()) return started.error;
  return ChildProcess(static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(started.info.hProcess)), -1);
}

void ChildProcess::end() noexcept {
  if (id_ <= 0) return;
  if (!exit_code_) stop(kStopGrace);
  // The handle names the process for as long as it is open, so ending it never reaches another.
  ::CloseHandle(handle_of(std::exchange(id_, -1)));
}

std::optional<int> ChildProcess::poll() noexcept {
  if (exit_code_ || id_ <= 0) return exit_code_;
  DWORD code = 0;
  if (::WaitForSingleObject(handle_of(id_), 0) == WAIT_OBJECT_0 &&
      ::GetExitCodeProcess(handle_of(id_), &code))
    exit_code_ = static_cast<int>(code);
  return exit_code_;
}

int ChildProcess::wait() noexcept {
  if (exit_code_ || id_ <= 0) return exit_code_.value_or(-1);
  DWORD code = 0;
  exit_code_ = ::WaitForSingleObject(handle_of(id_), INFINITE) == WAIT_OBJECT_0 &&
                       ::GetExitCodeProcess(handle_of(id_), &code)
                   ? static_cast<int>(code)
                   : -1;
  return *exit_code_;
}

std::optional<int> ChildProcess::wait_for(std::chrono::milliseconds timeout) noexcept {
  if (exit_code_ || id_ <= 0) return exit_code_;
  const auto millis = std::clamp<long long>(timeout.count(), 0, 0x7FFF'FFFF);
  if (::WaitForSingleObject(handle_of(id_), static_cast<DWORD>(millis)) != WAIT_OBJECT_0) return std::nullopt;
  return poll();
}

int ChildProcess::stop(std::chrono::milliseconds grace) noexcept {
  if (id_ <= 0) return exit_code_.value_or(-1);
  request_stop();
  if (const auto code = wait_for(grace)) return *code;
  ::TerminateProcess(handle_of(id_), 1);
  // Termination is asynchronous, but done at once unless the system holds the process in a driver.
  return wait_for(std::chrono::milliseconds(2000)).value_or(-1);
}

void ChildProcess::request_stop() noexcept {
  if (id_ <= 0 || exit_code_) return;
  // A program of ours watches its stop event; any other, or one not yet watching, is ended
  // outright, as nothing else could ask it.
  wchar_t name[windows::kStopEventNameSize];
  windows::stop_event_name(::GetProcessId(handle_of(id_)), name);
  if (const HANDLE event = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, name)) {
    ::SetEvent(event);
    ::CloseHandle(event);
    return;
  }
  ::TerminateProcess(handle_of(id_), 1);
}

std::optional<double> ChildProcess::cpu_seconds() const {
  if (id_ <= 0 || exit_code_) return std::nullopt;
  FILETIME created, exited, kernel, user;
  if (!::GetProcessTimes(handle_of(id_), &created, &exited, &kernel, &user)) return std::nullopt;
  const auto ticks = [](const FILETIME& t) {
    return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  return static_cast<double>(ticks(kernel) + ticks(user)) / 1e7;  // 100 ns ticks
}

}  // namespace varnik::platform
