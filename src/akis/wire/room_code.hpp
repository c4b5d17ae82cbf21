#pragma once
// A room code: what a band's members paste to join a room on a relay. Base64url without padding of
// the compact JSON
//   {"v":1,"aktarici":"203.0.113.5:4380","bilet":"<ticket hex>","oda":"<room secret, base64url>",
//    "ad":"<room name>"}
// with "ad" left out when the room has no name. The room secret makes the room's id and card key
// (sifre/room_keys.hpp): whoever holds the code is in the band, so the code is never logged.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/socket_address.hpp"
#include "sifre/room_keys.hpp"

namespace varnik::akis::wire {

inline constexpr int kRoomCodeVersion = 1;
// A room's name: at most this many bytes of UTF-8 text without control characters.
inline constexpr std::size_t kMaxRoomNameSize = 64;

struct RoomCode {
  platform::Ipv4Endpoint relay;  // where the members' engines reach the relay
  std::vector<std::uint8_t> ticket;
  sifre::RoomSecret secret{};
  std::string name;  // may be empty
};

// True for a name a room code may carry (see kMaxRoomNameSize). Pure; any thread.
bool is_room_name(std::string_view name) noexcept;

// The code's text. Any thread; allocates.
std::string room_code_text(const RoomCode& code);

}  // namespace varnik::akis::wire
