/*
 * Builds, writes, reads and removes the small JSON file that holds an instance's process id, port
 * and token. Writing and reading share one path function and one set of key names, so the two
 * sides cannot drift apart. Text read back goes through the same strict parser as text from
 * elsewhere, and a single bad field rejects the whole file.
 */
#include "ws_streamer/connection_file.hpp"

#include <nlohmann/json.hpp>

#include <system_error>

#include "common/access_token_text.hpp"
#include "platform/files.hpp"
#include "ws_streamer/handshake_policy.hpp"
#include "ws_streamer/json_fields.hpp"

namespace varnik::ws_streamer {
namespace {

constexpr const char* kPid = "pid";
constexpr const char* kPort = "port";
constexpr const char* kToken = "token";

// The shared token check and this module each have their own size constant; the build stops if
// they ever differ.
static_assert(common::kAccessTokenTextSize == kAccessTokenTextSize);

}  // namespace

std::filesystem::path connection_file_path(const std::filesystem::path& log_folder, std::uint16_t port) {
  return log_folder / kConnectionFolder / (std::to_string(port) + ".json");
}

// The library sorts object keys, and pid, port, token is already their alphabetical order.
std::string connection_file_text(const ConnectionInfo& info) {
  return nlohmann::json{{kPid, info.pid}, {kPort, info.port}, {kToken, info.token}}.dump();
}

std::optional<ConnectionInfo> parse_connection_file(std::string_view text) {
  if (text.size() > kMaxConnectionFileBytes) return std::nullopt;
  const nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
  if (!value.is_object()) return std::nullopt;
  const auto pid = unsigned_field(value, kPid);
  const auto port = unsigned_field(value, kPort);
  const std::string* token = string_field(value, kToken);
  // The port is checked while still 64 bits wide: narrowed first, 65537 would become 1 and pass.
  if (!pid || !port || *port == 0 || *port > 65535 || !token || !common::is_access_token_text(*token))
    return std::nullopt;
  return ConnectionInfo{*pid, static_cast<std::uint16_t>(*port), *token};
}

std::optional<std::string> write_connection_file(const std::filesystem::path& log_folder,
                                                 const ConnectionInfo& info) {
  std::string error;
  // The folder has to exist before the file can be created in it.
  if (!platform::make_private_directories(log_folder / kConnectionFolder, error)) return error;
  const std::filesystem::path file = connection_file_path(log_folder, info.port);
  std::error_code ignored;
  std::filesystem::remove(file, ignored);  // a crashed instance's, on the same port
  // Anything but Created is a failure, including a file that the removal above could not delete.
  // When no error text was given, one is made from the path, so the caller never gets an empty
  // message.
  if (platform::create_private_file(file, connection_file_text(info), error) !=
      platform::PrivateFileResult::Created)
    return error.empty() ? file.string() + ": already there" : error;
  return std::nullopt;
}

void remove_connection_file(const std::filesystem::path& log_folder, std::uint16_t port) noexcept {
  try {
    std::error_code ignored;
    // The error_code form reports file system failures without throwing, so a missing file needs
    // no special case.
    std::filesystem::remove(connection_file_path(log_folder, port), ignored);
  } catch (...) {  // the path's allocation: the file stays, as after a crash
  }
}

std::optional<ConnectionInfo> read_connection_file(const std::filesystem::path& log_folder,
                                                   std::uint16_t port) {
  // The token is a secret: the file is read only as one is kept (no link, no FIFO, ours alone).
  std::string text;
  std::string error;
  if (platform::read_private_file(connection_file_path(log_folder, port), kMaxConnectionFileBytes, text,
                                  error) != platform::PrivateFileRead::Read)
    return std::nullopt;
  return parse_connection_file(text);
}

}  // namespace varnik::ws_streamer
