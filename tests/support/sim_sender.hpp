#pragma once
// A simulated peer that captures a Signal at 48 kHz on its own audio clock and turns it into real
// audio plaintexts with FrameSender. Its clock may run fast or slow against the receiver's; all
// times it reports are on the receiver's clock, in microseconds.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "akis/gonderici/frame_sender.hpp"
#include "akis/gonderici/outgoing_frame_queue.hpp"
#include "support/sim_packet.hpp"
#include "support/sim_signal.hpp"

namespace varnik::test {

inline constexpr double kSenderRate = 48000.0;
inline constexpr std::size_t kSimFrameLength = 240;

// Sender seconds per receiver second for a clock `ppm` parts per million fast (negative: slow).
constexpr double clock_factor_from_ppm(double ppm) noexcept {
  return 1.0 + ppm * 1e-6;
}

struct SenderConfig {
  Signal signal = sine_signal(440.0, 660.0, 0.5f);
  std::size_t channels = 2;                    // 1 or 2: the Opus stream's channel count
  std::size_t block_frames = 240;              // frames per FrameSender::push (the sender's host block)
  double clock_factor = 1.0;                   // sender seconds per receiver second; above 1 runs fast
  std::uint64_t start_us = 0;                  // receiver time at which the first sample is captured
  bool redundancy = true;                      // each packet carries the previous frame
  std::size_t frame_length = kSimFrameLength;  // 240 or 120 samples per frame
  bool uncompressed = false;  // sends the uncompressed frames (2.5 ms) instead of the Opus ones
};

// What became of one encoded frame.
struct SentFrame {
  std::uint64_t send_us = 0;             // receiver clock
  std::uint64_t first_signal_index = 0;  // signal index of the frame's first sample
};

class SimSender {
 public:
  // Creates the encoder and the FrameSender; allocates.
  explicit SimSender(SenderConfig config);

  // Captures every block that is complete at receiver time `now_us` and appends its packets to `out`.
  void advance_to(std::uint64_t now_us, std::vector<SimPacket>& out);

  // Stops sending: blocks completed from now on are captured by nobody (the signal runs on).
  void stop() noexcept { stopped_ = true; }
  // Sends again from the next block on; the sequence numbers continue where they stopped.
  void resume() noexcept { stopped_ = false; }
  bool stopped() const noexcept { return stopped_; }

  // Receiver time (µs, fractional) at which signal sample `index` was captured.
  double capture_time_us(double index) const noexcept;
  // Signal index of a pushed sample (the n-th sample handed to FrameSender), from the recorded runs.
  std::uint64_t signal_index_of_pushed(std::uint64_t pushed) const noexcept;
  // Pushed-sample index of signal sample `index`, or none when it was captured while stopped.
  std::optional<std::uint64_t> pushed_of_signal_index(std::uint64_t index) const noexcept;

  // Every frame encoded so far, indexed by sequence number.
  const std::vector<SentFrame>& frames() const noexcept { return frames_; }
  const SenderConfig& config() const noexcept { return config_; }
  // Samples per frame of the stream it sends.
  std::size_t sent_frame_length() const noexcept {
    return config_.uncompressed ? akis::wire::kPcmFrameSamples : config_.frame_length;
  }
  const Signal& signal() const noexcept { return config_.signal; }

 private:
  struct Run {
    std::uint64_t pushed_start = 0;
    std::uint64_t signal_start = 0;
    std::uint64_t length = 0;
  };

  std::uint64_t block_end_us(std::uint64_t block) const noexcept;

  SenderConfig config_;
  akis::gonderici::FrameSender frame_sender_;
  akis::gonderici::OutgoingFrameQueue queue_;
  std::vector<float> block_;
  std::uint64_t next_block_ = 0;
  std::uint64_t pushed_ = 0;
  bool stopped_ = false;
  std::vector<Run> runs_;
  std::vector<SentFrame> frames_;
};

}  // namespace varnik::test
