#pragma once
// Turns the host's captured audio into audio plaintexts: resamples to 48 kHz when the host runs at
// another rate, cuts 240-frame (5 ms) frames, encodes each with Opus and queues a plaintext that
// carries the frame, the previous frame's packet as redundancy, a sequence number and the host
// transport. Lives in the audio endpoint and runs on the host's audio thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "akis/gonderici/opus_encoder.hpp"
#include "akis/gonderici/outgoing_frame_queue.hpp"
#include "akis/halka/ring_buffer.hpp"
#include "akis/wire/plaintext.hpp"
#include "akis/yeniden/resampler.hpp"
#include "common/transport_snapshot.hpp"

namespace varnik::akis::gonderici {

inline constexpr std::size_t kMinBlock = 64;

class FrameSender {
 public:
  // Sizes every buffer for blocks of up to `max_block` frames at `sample_rate` (48000 or 0: no
  // resampling). `channels` must match the encoder's (1 or 2). Set-up thread; allocates, and never
  // again afterwards.
  FrameSender(OpusEncoderPtr encoder, std::size_t channels, std::uint32_t sample_rate, std::size_t max_block,
              bool redundancy = true);

  // Takes one block of interleaved samples (`length` samples; a trailing partial frame is ignored),
  // encodes every complete 5 ms frame and queues its plaintext. Returns true when at least one
  // plaintext was queued (the caller then wakes the sender thread). Audio thread; never allocates,
  // locks or blocks.
  bool push(const float* samples, std::size_t length, const common::TransportSnapshot& transport,
            OutgoingFrameQueue& queue) noexcept;

  // The sequence number the next encoded frame will carry.
  std::uint32_t next_sequence() const noexcept { return sequence_; }
  // 48 kHz frames waiting for the next 240.
  std::size_t pending_frames() const noexcept { return frame_ring_.count(); }
  std::size_t channels() const noexcept { return channels_; }

 private:
  OpusEncoderPtr encoder_;
  std::size_t channels_;
  std::optional<yeniden::Resampler> resampler_;
  double step_;
  halka::RingBuffer resampler_input_;
  std::unique_ptr<float[]> resampler_output_;
  std::size_t resampler_output_samples_;
  halka::RingBuffer frame_ring_;
  std::array<float, 2 * kFrameSamples> frame_{};
  std::uint32_t sequence_ = 0;
  std::array<std::uint8_t, kMaxSentFrameBytes> previous_{};
  std::size_t previous_length_ = 0;
  std::array<std::uint8_t, kMaxSentFrameBytes> encoded_{};  // the encoder's limit: its size
  bool redundancy_;
};

}  // namespace varnik::akis::gonderici
