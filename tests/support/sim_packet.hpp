#pragma once
// One audio plaintext on its way through the simulated network.

#include <cstdint>
#include <vector>

namespace varnik::test {

struct SimPacket {
  std::uint32_t sequence = 0;
  std::uint64_t send_us = 0;     // receiver clock: when the sender handed it to the network
  std::uint64_t arrival_us = 0;  // receiver clock: when it reaches the receiver (set by the channel)
  std::vector<std::uint8_t> plaintext;
};

}  // namespace varnik::test
