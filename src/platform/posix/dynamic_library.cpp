#include "platform/dynamic_library.hpp"

#include <dlfcn.h>

namespace varnik::platform {

common::Result<DynamicLibrary, std::string> DynamicLibrary::open(const std::string& path) {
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

}  // namespace varnik::platform
