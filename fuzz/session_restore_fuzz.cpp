// A project's session field as a host hands it back (a project file can hold anything): the store
// never fails on it, and a session it takes writes out again as an object with a valid id that
// it would take again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "instance/session_store.hpp"

using namespace varnik;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // No secrets file is ever there: only the public part is read.
  instance::SessionStore store(std::filesystem::path("/nonexistent/varnik-session-fuzz"));
  store.restore(std::string_view(reinterpret_cast<const char*>(data), size));
  if (store.version() == 0) return 0;
  const std::string text = store.public_text();
  const nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
  const auto id = value.is_object() ? value.find(instance::kSessionIdKey) : value.end();
  if (id == value.end() || !id->is_string() || !instance::is_session_id(id->get<std::string>())) std::abort();
  instance::SessionStore again(std::filesystem::path("/nonexistent/varnik-session-fuzz"));
  again.restore(text);
  if (again.version() == 0 || again.public_text() != text) std::abort();
  (void)store.snapshot();
  return 0;
}
