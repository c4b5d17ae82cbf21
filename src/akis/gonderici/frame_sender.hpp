#pragma once
// Turns the host's captured audio into audio plaintexts: resamples to 48 kHz when the host runs at
// another rate, cuts 240-frame (5 ms) or 120-frame (2.5 ms) frames, encodes each with Opus and queues
// a plaintext that carries the frame, the previous frame's packet as redundancy, a sequence number and
// the host transport. Lives in the audio endpoint and runs on the host's audio thread.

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

  // The frames cut from now on: kShortFrameSamples or kFrameSamples (anything else). The first frame
  // of a new length carries no redundancy, as a receiver decodes a redundant copy at the length of
  // the packet that carries it. Audio thread; never allocates.
  void set_frame_length(std::size_t samples) noexcept;
  std::size_t frame_length() const noexcept { return frame_length_; }

  // Uncompressed frames besides the Opus ones: every 2.5 ms of audio also goes out as 16-bit samples
  // in a plaintext of the uncompressed kind, with sequence numbers of its own (the sender thread
  // gives each peer one of the two streams). Audio thread; never allocates.
  void set_uncompressed(bool on) noexcept;
  bool uncompressed() const noexcept { return uncompressed_; }

  // Takes one block of interleaved samples (`length` samples; a trailing partial frame is ignored),
  // encodes every complete frame and queues its plaintext. Returns true when at least one
  // plaintext was queued (the caller then wakes the sender thread). Audio thread; never allocates,
  // locks or blocks.
  bool push(const float* samples, std::size_t length, const common::TransportSnapshot& transport,
            OutgoingFrameQueue& queue) noexcept;

  // The sequence number the next encoded frame will carry.
  std::uint32_t next_sequence() const noexcept { return sequence_; }
  // 48 kHz frames waiting for the next frame.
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
  std::array<float, 2 * kFrameSamples> frame_{};  // room for the longest frame
  std::size_t frame_length_ = kFrameSamples;
  std::size_t filled_ = 0;  // frames of the next Opus frame already in frame_
  bool uncompressed_ = false;
  std::uint32_t pcm_sequence_ = 0;
  std::uint32_t sequence_ = 0;
  std::array<std::uint8_t, kMaxSentFrameBytes> previous_{};
  std::size_t previous_length_ = 0;
  std::array<std::uint8_t, kMaxSentFrameBytes> encoded_{};  // the encoder's limit: its size
  bool redundancy_;
};

}  // namespace varnik::akis::gonderici
