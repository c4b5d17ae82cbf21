#include "platform/environment.hpp"

#include <cstdlib>

#include "common/text.hpp"

namespace varnik::platform {
namespace {

std::optional<std::string> utf8_variable(const char* name) {
  auto value = environment_variable(name);
  if (value && !common::is_valid_utf8(*value)) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::string> environment_variable(const char* name) {
  // getenv is safe here: nothing in this program calls setenv once threads run, except tests.
  const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe)
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::filesystem::path> app_data_base_directory() {
  if (auto v = utf8_variable("LOCALAPPDATA")) return std::filesystem::path(*v);
  if (auto v = utf8_variable("XDG_STATE_HOME"); v && !v->empty()) return std::filesystem::path(*v);
  if (auto v = utf8_variable("HOME"); v && !v->empty()) return std::filesystem::path(*v) / ".local" / "state";
  return std::nullopt;
}

}  // namespace varnik::platform
