#pragma once
// A deterministic network simulation for one stream: a SimSender, a SimChannel and a SimReceiver
// run on simulated time (no sleeping, no threads), so minutes of audio take seconds. Each step
// renders one host block: the sender first hands the channel everything it captured by the
// block's time, then the receiver takes every packet that has arrived by then and renders.
//
//   NetworkSim sim({.sender = {...}, .channel = {...}, .receiver = {...}});
//   sim.run_for(10.0);
//   sim.channel().config().base_delay_us = 5000;  // change the network mid-run
//   sim.run_for(5.0);

#include <cstdint>

#include "support/sim_channel.hpp"
#include "support/sim_receiver.hpp"
#include "support/sim_sender.hpp"
#include "support/sim_signal.hpp"

namespace varnik::test {

struct NetworkSimConfig {
  SenderConfig sender{};
  ChannelConfig channel{};
  ReceiverConfig receiver{};
};

class NetworkSim {
 public:
  // Builds the three parts; allocates.
  explicit NetworkSim(NetworkSimConfig config);

  // Renders one host block (after sending and delivering everything due by its time).
  void step();
  // Renders blocks until the receiver's clock has advanced by `seconds`.
  void run_for(double seconds);
  // Renders every block whose time is before `end_us`.
  void run_until(std::uint64_t end_us);

  // Time of the next block to render.
  std::uint64_t now_us() const noexcept { return receiver_.next_block_time_us(); }

  SimSender& sender() noexcept { return sender_; }
  SimChannel& channel() noexcept { return channel_; }
  SimReceiver& receiver() noexcept { return receiver_; }
  const SimSender& sender() const noexcept { return sender_; }
  const SimChannel& channel() const noexcept { return channel_; }
  const SimReceiver& receiver() const noexcept { return receiver_; }

 private:
  SimSender sender_;
  SimChannel channel_;
  SimReceiver receiver_;
  std::vector<SimPacket> sent_;
};

}  // namespace varnik::test
