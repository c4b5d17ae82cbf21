#pragma once
// The loopback control server through which an instance's page steers it.

#include <cstdint>

#include "instance/control_handles.hpp"

namespace varnik::ws_streamer {

// Starts the instance's control server on 127.0.0.1 and returns its port, 0 when none runs.
// Set-up thread; allocates.
std::uint16_t start_control_server(const instance::ControlHandles& handles);

}  // namespace varnik::ws_streamer
