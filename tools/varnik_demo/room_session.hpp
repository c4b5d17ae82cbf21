#pragma once
// A room: several instances, each in its own varnik-host, joined through one room on a relay
// (varnik-relay) instead of by exchanged codes. Each control link answers its instance's room
// members as the page does; every instance plays a tune of its own. Prints each direction's status
// every second, then measures what arrived, direction by direction.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "varnik_demo/jam_session.hpp"

namespace varnik::demo {

struct RoomSessionConfig {
  std::filesystem::path host_program, plugin, out_dir;
  std::string relay_address, ticket;  // the relay keeping the room, and a ticket for it
  std::size_t members = 4;            // 2 to 16
  unsigned latency_mode = 0;
  std::uint32_t rate = 48000;
  std::size_t block = 128;
  double seconds = 20;
  bool live_status = true;
};

struct RoomDirection {
  std::string talker, listener;  // "A", "B", ...
  DirectionResult result;
};

struct RoomSessionResult {
  std::vector<RoomDirection> directions;  // every ordered pair
  std::vector<InstanceResult> instances;  // in member order
  double floor_ms = 0;
};

// The members' names: "A", "B", ... Pure.
std::string member_name(std::size_t index);

// Runs the room to its end; a fresh room secret is made for it. Progress and status lines go to
// `progress`. Blocks for the room's length plus start-up; allocates. An error text when a host
// cannot start or fails, or the members do not find each other.
common::Result<RoomSessionResult, std::string> run_room_session(const RoomSessionConfig& config,
                                                                std::FILE* progress);

}  // namespace varnik::demo
