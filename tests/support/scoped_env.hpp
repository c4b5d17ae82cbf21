#pragma once
// Sets or unsets environment variables for the life of a test and restores them afterwards.
// Single-threaded test code only.

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/env_var.hpp"

namespace varnik::test {

class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
      apply(it->first, it->second);
  }

  ScopedEnv& set(const std::string& name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    apply(name, value);
    return *this;
  }

 private:
  static void apply(const std::string& name, const std::optional<std::string>& value) {
    set_env_var(name, value);
  }

  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace varnik::test
