/*
 * Loads a shared library at run time, looks up its symbols, and finds the file that a given
 * address was loaded from.
 */
#include "platform/dynamic_library.hpp"

#include <dlfcn.h>

namespace varnik::platform {

common::Result<DynamicLibrary, std::string> DynamicLibrary::open(const std::string& path) {
  // RTLD_NOW resolves the library's function references here, so a missing one fails this call and
  // not some later use.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* error = ::dlerror();
    return std::string(error ? error : "dlopen failed");
  }
  return DynamicLibrary(handle);
}

DynamicLibrary::~DynamicLibrary() {
  if (handle_ != nullptr) ::dlclose(handle_);
}

void* DynamicLibrary::symbol(const char* name) const noexcept {
  return ::dlsym(handle_, name);
}

std::optional<std::filesystem::path> module_path_of(const void* address) {
  Dl_info info{};
  if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr || info.dli_fname[0] == '\0')
    return std::nullopt;
  std::error_code ec;
  // With an error code a failed lookup does not throw; the loader's own spelling of the path is
  // returned instead.
  auto path = std::filesystem::weakly_canonical(info.dli_fname, ec);
  return ec ? std::filesystem::path(info.dli_fname) : path;
}

}  // namespace varnik::platform
