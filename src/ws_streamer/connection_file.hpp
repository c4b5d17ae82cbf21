#pragma once
// The connection file: how programs of the instance's own user that start instances (scripts,
// tests, the demo) learn its control port and access token. The instance writes it next to its
// log, owner-only, before it logs that it is ready, and removes it when its control server stops:
//
//   <log folder>/instances/<port>.json    {"pid":N,"port":P,"token":"<43 base64url characters>"}

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace varnik::ws_streamer {

inline constexpr std::string_view kConnectionFolder = "instances";
// A connection file is far smaller; a larger one is not read.
inline constexpr std::size_t kMaxConnectionFileBytes = 1024;

struct ConnectionInfo {
  std::uint64_t pid = 0;
  std::uint16_t port = 0;
  std::string token;
};

// "<log folder>/instances/<port>.json". Pure; any thread; allocates.
std::filesystem::path connection_file_path(const std::filesystem::path& log_folder, std::uint16_t port);

// The file's text: compact JSON, keys in order. Pure; any thread; allocates.
std::string connection_file_text(const ConnectionInfo& info);

// Reads a file's text: an object with a whole "pid", a "port" from 1 to 65535 and a "token" of 43
// base64url characters (other keys ignored); nothing for anything else. Pure; any thread; allocates.
std::optional<ConnectionInfo> parse_connection_file(std::string_view text);

// Writes the file for `info.port` under `log_folder` (its folder owner-only, the file 0600), in place
// of a stale one a crashed instance may have left on the same port. The error text when it could
// not. Set-up thread; allocates; blocks on the file system.
std::optional<std::string> write_connection_file(const std::filesystem::path& log_folder,
                                                 const ConnectionInfo& info);

// Removes the file for `port` if it is there. Any thread; allocates; blocks on the file system.
void remove_connection_file(const std::filesystem::path& log_folder, std::uint16_t port) noexcept;

// Reads the file for `port` under `log_folder`; nothing when it is missing, too large or malformed.
// Any thread; allocates; blocks on the file system.
std::optional<ConnectionInfo> read_connection_file(const std::filesystem::path& log_folder,
                                                   std::uint16_t port);

}  // namespace varnik::ws_streamer
