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
#include <system_error>

#include "instance/session_store.hpp"
#include "platform/process_id.hpp"

using namespace varnik;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A folder of this run's own: a restored session keeps its key pair there, and no secrets file is
  // ever there, so only the public part is read. Emptied after every input.
  static const std::filesystem::path folder =
      std::filesystem::temp_directory_path() /
      ("varnik-session-fuzz-" + std::to_string(platform::current_process_id()));
  std::string text;
  {
    instance::SessionStore store(folder);
    store.restore(std::string_view(reinterpret_cast<const char*>(data), size));
    if (store.version() == 0) return 0;
    text = store.public_text();
    const nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
    const auto id = value.is_object() ? value.find(instance::kSessionIdKey) : value.end();
    if (id == value.end() || !id->is_string() || !instance::is_session_id(id->get<std::string>()))
      std::abort();
    (void)store.snapshot();
  }
  // Read back once the first is gone (while it lives, a second instance would be another musician).
  instance::SessionStore again(folder);
  again.restore(text);
  if (again.version() == 0 || again.public_text() != text) std::abort();
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return 0;
}
