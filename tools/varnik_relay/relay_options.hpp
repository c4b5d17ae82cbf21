#pragma once
// varnik-relay's command line and configuration file. The file holds the same settings as the long
// options, one "name = value" a line (a bare "name" for a switch), with "#" comments; what the
// command line gives wins over the file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "platform/socket_address.hpp"
#include "relay/relay_core.hpp"

namespace varnik::relay_tool {

inline constexpr std::uint16_t kDefaultPort = 4380;
inline constexpr unsigned kMaxTicketHours = 24 * 366 * 10;

struct ServeOptions {
  std::vector<platform::SocketAddress> listen;     // one socket each; default 0.0.0.0 and [::], kDefaultPort
  std::filesystem::path key_file;                  // default: default_key_file()
  std::optional<platform::SocketAddress> metrics;  // loopback only; none = no endpoint
  unsigned status_seconds = 60;
  relay::RelaySettings settings;  // open_mode among them
};

struct TicketOptions {
  std::filesystem::path key_file;
  unsigned hours = 0;
  std::string room;
};

struct RelayCommand {
  enum class Kind { Serve, Ticket, Help } kind = Kind::Serve;
  ServeOptions serve;
  TicketOptions ticket;
};

// Reads the arguments (without the program name) and any --config file. An error is one line that
// names the offending option or file line. Main thread; allocates.
common::Result<RelayCommand, std::string> parse_relay_command(const std::vector<std::string>& args);

// Where the key lives unless told otherwise: $STATE_DIRECTORY/relay.key (set by systemd for the
// service), else varnik-relay/relay.key under the user's state directory. Any thread; allocates.
std::filesystem::path default_key_file();

const char* relay_usage_text() noexcept;

}  // namespace varnik::relay_tool
