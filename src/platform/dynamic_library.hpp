#pragma once
// Loading a shared library and looking up its functions.

#include <filesystem>
#include <optional>
#include <string>

#include "common/result.hpp"

namespace varnik::platform {

class DynamicLibrary {
 public:
  // Set-up threads; allocates. The error is the system's text.
  static common::Result<DynamicLibrary, std::string> open(const std::string& path);

  DynamicLibrary(DynamicLibrary&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
  DynamicLibrary& operator=(DynamicLibrary&&) = delete;
  DynamicLibrary(const DynamicLibrary&) = delete;
  ~DynamicLibrary();

  // The address of an exported symbol, or null.
  void* symbol(const char* name) const noexcept;

 private:
  explicit DynamicLibrary(void* handle) noexcept : handle_(handle) {}
  void* handle_ = nullptr;
};

// The file of the loaded module (program or shared library) that holds `address`, for example the
// plug-in's own library; nothing when the system cannot tell. Any thread; allocates.
std::optional<std::filesystem::path> module_path_of(const void* address);

}  // namespace varnik::platform
