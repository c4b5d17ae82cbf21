#pragma once
// Who is at the other end of a loopback TCP connection: any program of any user on the computer
// can connect to 127.0.0.1, and some answers are for programs of our own user alone.

#include <cstdint>
#include <optional>

namespace varnik::platform {

// Whether the program at the other end of a loopback connection (ours at 127.0.0.1:`our_port`, its
// end at 127.0.0.1:`peer_port`) runs as the same user as this process: true or false, or nothing
// when the system does not tell (callers treat that as a stranger). Any thread; allocates.
std::optional<bool> loopback_peer_is_same_user(std::uint16_t our_port, std::uint16_t peer_port);

}  // namespace varnik::platform
