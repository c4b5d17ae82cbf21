#pragma once
// A simulated receiving peer: one Player driven the way the audio endpoint drives it, on the
// receiver's clock. For each host block it first hands the player every packet that has arrived
// (parse_plaintext, then on_packet with the arrival time), then applies the latency mode, then
// renders the block into zeroed output; it keeps the output and what the player looked like.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "akis/oynatici/player.hpp"
#include "support/sim_packet.hpp"

namespace varnik::test {

struct ReceiverConfig {
  std::uint32_t host_rate = 48000;
  std::size_t block_frames = 256;
  std::size_t channels = 2;  // of the host's output: 1 or 2
  std::uint8_t latency_mode = 0;
  float gain = 1.0f;
  bool keep_output = true;
  std::uint64_t start_us = 0;  // time of the first block
};

// The player just after one block was rendered (and what it was given before).
struct BlockObservation {
  std::uint64_t time_us = 0;
  std::size_t delivered = 0;      // packets handed to the player before this block
  double pending_before = 0;      // frames waiting in its jitter buffer before render (P)
  std::uint32_t base_before = 0;  // its base and highest sequence numbers before render
  std::uint32_t highest_before = 0;
  std::size_t decoded_before = 0;  // decoded frames in its ring before render
  bool playing_before = false;
  bool started = false;
  bool playing = false;
  std::uint32_t base = 0;
  std::uint32_t highest = 0;
  akis::oynatici::PlayerCounters counters{};
  float buffer_level_ms = 0;
  float jitter_ms = 0;
  float fade_gain = 0;
  double rate = 1.0;
  double last_error = 0;
  double extra_latency = 0;
};

class SimReceiver {
 public:
  // Creates the decoder and the player; allocates.
  explicit SimReceiver(ReceiverConfig config);

  // Time of the next block to render.
  std::uint64_t next_block_time_us() const noexcept { return block_time_us(blocks_); }
  // Time of block `k` (k × block / host rate, rounded down to the microsecond).
  std::uint64_t block_time_us(std::uint64_t k) const noexcept;
  // Playout time of output frame `frame` (its block's time plus its offset in the block), fractional µs.
  double output_frame_time_us(std::size_t frame) const noexcept;

  // Hands packets to the player in the given order: parse_plaintext, then on_packet at their arrival.
  void deliver(std::span<const SimPacket> packets);
  // Applies the latency mode and renders one block; records the output and an observation.
  void render_block();

  // The mode applied before each following block.
  void set_latency_mode(std::uint8_t mode) noexcept { config_.latency_mode = mode; }

  akis::oynatici::Player& player() noexcept { return *player_; }
  const akis::oynatici::Player& player() const noexcept { return *player_; }
  const ReceiverConfig& config() const noexcept { return config_; }
  // Interleaved output of every block rendered so far (empty unless keep_output).
  const std::vector<float>& output() const noexcept { return output_; }
  // The samples of the last block rendered.
  std::span<const float> last_block() const noexcept { return block_; }
  const std::vector<BlockObservation>& observations() const noexcept { return observations_; }
  std::uint64_t blocks_rendered() const noexcept { return blocks_; }

 private:
  double pending_frames() const noexcept;

  ReceiverConfig config_;
  std::unique_ptr<akis::oynatici::Player> player_;
  std::vector<float> block_;
  std::vector<float> output_;
  std::vector<BlockObservation> observations_;
  std::uint64_t blocks_ = 0;
  std::size_t delivered_ = 0;
  std::uint16_t frame_length_ = 240;  // of the last packet delivered
};

}  // namespace varnik::test
