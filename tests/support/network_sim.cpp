/*
 * Advances a sender, a channel and a receiver together on simulated time. The receiver's next
 * block time is the only clock, so rendering a block is what moves time on.
 */
#include "support/network_sim.hpp"

#include <cmath>

namespace varnik::test {

NetworkSim::NetworkSim(NetworkSimConfig config)
    : sender_(std::move(config.sender)), channel_(config.channel), receiver_(config.receiver) {}

void NetworkSim::step() {
  const std::uint64_t now = receiver_.next_block_time_us();
  // Emptied before each step, or earlier packets would enter the channel again.
  sent_.clear();
  sender_.advance_to(now, sent_);
  for (const SimPacket& p : sent_)
    channel_.send(p);
  const auto arrived = channel_.take_arrivals(now);
  receiver_.deliver(arrived);
  receiver_.render_block();
}

void NetworkSim::run_for(double seconds) {
  run_until(now_us() + static_cast<std::uint64_t>(std::llround(seconds * 1e6)));
}

void NetworkSim::run_until(std::uint64_t end_us) {
  // The end need not fall on a block boundary; the last block may carry the clock past it.
  while (now_us() < end_us)
    step();
}

}  // namespace varnik::test
