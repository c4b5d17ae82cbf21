/*
 * Loads a library, looks up symbols in it and drops its hold on destruction, so addresses taken
 * from it must not be used after that. Separately, it finds the file of the module that contains
 * an address.
 */
#include "platform/dynamic_library.hpp"

#include <windows.h>

#include "platform/windows/wide_text.hpp"

namespace varnik::platform {

common::Result<DynamicLibrary, std::string> DynamicLibrary::open(const std::string& path) {
  // The library's own folder is searched for what it depends on, not the program's.
  const HMODULE module = ::LoadLibraryExW(std::filesystem::path(windows::to_wide(path)).c_str(), nullptr,
                                          LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) return path + ": " + windows::error_text(::GetLastError());
  return DynamicLibrary(static_cast<void*>(module));
}

DynamicLibrary::~DynamicLibrary() {
  if (handle_ != nullptr) ::FreeLibrary(static_cast<HMODULE>(handle_));
}

void* DynamicLibrary::symbol(const char* name) const noexcept {
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle_), name));
}

std::optional<std::filesystem::path> module_path_of(const void* address) {
  HMODULE module = nullptr;
  // Takes no reference, so there is nothing to free, but the module must stay loaded during the
  // call.
  if (!::GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCWSTR>(address), &module))
    return std::nullopt;
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(module, name.data(), static_cast<DWORD>(name.size()));
    if (n == 0) return std::nullopt;
    // A result that fills the buffer was cut short, so the size doubles from 260 (520, 1040 and so
    // on) and the loop gives up after trying 33280.
    if (n < name.size()) {
      name.resize(n);
      return std::filesystem::path(name);
    }
    if (name.size() >= 32768) return std::nullopt;
    name.resize(name.size() * 2);
  }
}

}  // namespace varnik::platform
