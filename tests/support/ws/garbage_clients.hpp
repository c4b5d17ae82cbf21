#pragma once
// Hostile local clients for load tests of the control server, all on loopback: handshakes that never
// finish (held open), refused handshakes in a loop, pages that send oversized frames, invalid UTF-8
// and binary junk, and raw TCP junk that is no HTTP at all.

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace varnik::test {

class GarbageClients {
 public:
  struct Counts {
    std::uint64_t refused_handshakes = 0;
    std::uint64_t junk_sessions = 0;  // accepted pages that sent garbage
    std::uint64_t raw_junk = 0;       // connections that sent bytes that are no HTTP
  };

  // Starts the load against 127.0.0.1:`port`, with `held_open` half-sent handshakes.
  GarbageClients(std::uint16_t port, int held_open);
  ~GarbageClients();  // stops

  void stop();
  Counts counts() const;

 private:
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> refused_{0}, junk_sessions_{0}, raw_junk_{0};
  std::vector<std::thread> threads_;
};

}  // namespace varnik::test
