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
#include "varnik_relay/server_settings.hpp"

namespace varnik::relay_tool {

inline constexpr std::uint16_t kDefaultPort = 4380;
inline constexpr unsigned kMaxTicketHours = 24 * 366 * 10;

struct TicketOptions {
  unsigned hours = 0;
  std::string room;
};

// "varnik-relay room": a ticket and a new room's secret as one room code.
struct RoomOptions {
  unsigned hours = 0;
  std::string name;                       // optional; carried in the code, not the ticket
  platform::Ipv4Endpoint public_address;  // where the musicians' engines reach this relay
};

struct RelayCommand {
  enum class Kind { Serve, Ticket, Room, Help } kind = Kind::Serve;
  ServerSettings serve;  // listen defaults to 0.0.0.0 and [::], kDefaultPort
  TicketOptions ticket;
  RoomOptions room;
  std::filesystem::path key_file;  // every command's; default: default_key_file()
};

// Reads the arguments (without the program name) and any --config file. An error is one line that
// names the offending option or file line. Main thread; allocates.
common::Result<RelayCommand, std::string> parse_relay_command(const std::vector<std::string>& args);

// Where the key lives unless told otherwise: $STATE_DIRECTORY/relay.key (set by systemd for the
// service), else varnik-relay/relay.key under the user's state directory; empty when the
// environment names neither. Any thread; allocates.
std::filesystem::path default_key_file();

const char* relay_usage_text() noexcept;

}  // namespace varnik::relay_tool
