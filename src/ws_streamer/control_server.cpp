#include "ws_streamer/control_server.hpp"

namespace varnik::ws_streamer {

std::uint16_t start_control_server(const shell::ControlHandles&) {
  return 0;  // no server yet: the instance runs without a page
}

}  // namespace varnik::ws_streamer
