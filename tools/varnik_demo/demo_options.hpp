#pragma once
// Command-line options of varnik-demo.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "varnik_demo/impairment_proxy.hpp"

namespace varnik::demo {

struct DemoOptions {
  bool help = false;
  bool bench = false;
  bool check_only = false;             // check the options and end: scripts/demo does so before it builds
  std::filesystem::path host_program;  // varnik-host
  std::filesystem::path plugin;        // the .vst3 bundle
  std::filesystem::path out_dir = "demo-out";
  unsigned latency_mode = 0;  // 0 normal, 1 lowest latency, 2 more buffering
  std::uint32_t rate = 48000;
  std::size_t block = 128;
  double seconds = 20;
  Impairment impairment;
  // The jam through a relay: its address, a ticket, and how long the direct path is blocked first.
  std::string relay_address, relay_ticket;
  double direct_blocked_seconds = 0;
  unsigned soak_minutes = 0;  // 0: the jam; else a soak of this many minutes
  std::size_t peers = 1;      // soak: how many peer entries each instance has for the other
  std::size_t room = 0;       // 0: the jam of two; else a room of this many members on the relay
};

// Parses the arguments (without the program name). An error text names the offending option.
common::Result<DemoOptions, std::string> parse_demo_options(const std::vector<std::string>& args);
const char* demo_usage_text() noexcept;

}  // namespace varnik::demo
