#include "platform/socket_owner.hpp"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace varnik::platform {
namespace {

// 127.0.0.1 as the kernel's socket tables print it (the address's bytes as one native number),
// alone and mapped into IPv6.
constexpr std::string_view kLoopbackV4 = "0100007F";
constexpr std::string_view kLoopbackMapped = "0000000000000000FFFF00000100007F";

// "ADDRESS:PORT" of a socket table, when the address is 127.0.0.1 (either form) and the port is
// `port`.
bool is_loopback_end(std::string_view field, std::uint16_t port) {
  const auto colon = field.find(':');
  if (colon == std::string_view::npos) return false;
  const auto address = field.substr(0, colon);
  if (address != kLoopbackV4 && address != kLoopbackMapped) return false;
  unsigned long value = 0;
  try {
    std::size_t used = 0;
    value = std::stoul(std::string(field.substr(colon + 1)), &used, 16);
    if (used != field.size() - colon - 1) return false;
  } catch (...) {
    return false;
  }
  return value == port;
}

// The owner of the socket at 127.0.0.1:`local` connected to 127.0.0.1:`remote` in the table
// `table` (/proc/net/tcp or tcp6), or nothing when it holds no such socket.
std::optional<unsigned long> socket_owner(const char* table, std::uint16_t local, std::uint16_t remote) {
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // the column names
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local_end, remote_end, state, queues, timer, retransmits;
    unsigned long uid = 0;
    if (!(fields >> slot >> local_end >> remote_end >> state >> queues >> timer >> retransmits >> uid))
      continue;
    if (is_loopback_end(local_end, local) && is_loopback_end(remote_end, remote)) return uid;
  }
  return std::nullopt;
}

}  // namespace

std::optional<bool> loopback_peer_is_same_user(std::uint16_t our_port, std::uint16_t peer_port) {
#if defined(__linux__)
  // The peer's socket is the one whose own end is its port and whose far end is ours; the kernel
  // names the user that made it.
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    if (const auto uid = socket_owner(table, peer_port, our_port)) return *uid == ::geteuid();
  }
#else
  (void)our_port;
  (void)peer_port;
#endif
  return std::nullopt;
}

}  // namespace varnik::platform
