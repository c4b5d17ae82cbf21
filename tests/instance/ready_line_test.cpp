/*
 * Pins the wording of the ready line and checks that the port parser reads back what the line
 * writer put in.
 */
#include "instance/ready_line.hpp"

#include <gtest/gtest.h>

#include <string>

namespace varnik::instance {
namespace {

TEST(ReadyLine, ToolsReadTheControlPortOfTheLastReadyLine) {
  const std::string line = "[0.52] [LIB] " + ready_line(40123, 5555, 48000, 128) + "\n";
  EXPECT_EQ(line, "[0.52] [LIB] Bu ornek hazir: WebSocket 40123, UDP 5555, 48000 Hz, en buyuk blok 128\n");
  EXPECT_EQ(control_port_in_log("[0.1] [UDP] x\n" + line), 40123);
  EXPECT_EQ(control_port_in_log(line + "[0.9] [LIB] " + ready_line(40999, 1, 44100, 64) + "\n"), 40999);
  // A port of 0 or 70000, outside 1 to 65535, a line cut before its UDP part and a non-number
  // yield no port.
  for (const std::string bad :
       {"", "Bu ornek hazir: WebSocket 0, UDP 1", "Bu ornek hazir: WebSocket 70000, UDP 1",
        "Bu ornek hazir: WebSocket 123", "Bu ornek hazir: WebSocket x, UDP 1"}) {
    EXPECT_FALSE(control_port_in_log(bad)) << bad;
  }
}

}  // namespace
}  // namespace varnik::instance
