/*
 * Turns blocks of captured audio into queued plaintexts, one frame at a time. In push(), samples
 * reach frame_ring_ directly or by way of resampler_input_ and the resampler, are gathered in
 * frame_ and then go through Opus into the queue. Audio too short for a frame waits in frame_ring_
 * or frame_ for a later block, and the two setters take effect at the next push().
 */
#include "akis/gonderici/frame_sender.hpp"

#include <opus.h>

#include <algorithm>
#include <cstring>

#include "common/audio_floors.hpp"

namespace varnik::akis::gonderici {
namespace {

bool needs_resampler(std::uint32_t rate) noexcept {
  return rate != 0 && rate != kOpusSampleRate;
}

std::size_t block_frames(std::size_t max_block) noexcept {
  return std::max(max_block, kMinBlock);
}

// Resampler output frames one block can produce.
std::size_t resampled_block_frames(std::size_t max_block, std::uint32_t rate) noexcept {
  // Rounds up so that a partial last frame has room: b = 512 and r = 44100 give 557.3, so 558
  // frames.
  const std::uint64_t b = block_frames(max_block);
  const std::uint64_t r = common::floor_sample_rate(rate);
  return static_cast<std::size_t>((b * kOpusSampleRate + r - 1) / r);
}

}  // namespace

// Members are initialised in declaration order, so channels_ is already settled at 1 or 2 when the
// buffers are sized from it.
FrameSender::FrameSender(OpusEncoderPtr encoder, std::size_t channels, std::uint32_t sample_rate,
                         std::size_t max_block, bool redundancy)
    : encoder_(std::move(encoder)),
      channels_(channels == 1 ? 1 : 2),
      step_(static_cast<double>(sample_rate) / kOpusSampleRate),
      resampler_input_(2 * block_frames(max_block) + 64, channels_),
      resampler_output_samples_((resampled_block_frames(max_block, sample_rate) + 64) * channels_),
      frame_ring_(2 * resampled_block_frames(max_block, sample_rate) + 960, channels_),
      redundancy_(redundancy) {
  if (needs_resampler(sample_rate)) {
    resampler_.emplace(yeniden::capture_cutoff(sample_rate));
    resampler_output_.reset(new float[resampler_output_samples_]());
  }
}

void FrameSender::set_frame_length(std::size_t samples) noexcept {
  const std::size_t length = samples == kShortFrameSamples ? kShortFrameSamples : kFrameSamples;
  // An unchanged length must keep previous_length_, or a call before every block would strip the
  // redundancy from the frames.
  if (length == frame_length_) return;
  frame_length_ = length;
  previous_length_ = 0;
}

void FrameSender::set_uncompressed(bool on) noexcept {
  uncompressed_ = on;
}

bool FrameSender::push(const float* samples, std::size_t length, const common::TransportSnapshot& transport,
                       OutgoingFrameQueue& queue) noexcept {
  if (!resampler_) {
    frame_ring_.write(samples, length);
  } else {
    resampler_input_.write(samples, length);
    for (;;) {
      // The buffer size is passed in samples but the result counts frames, hence the factor
      // channels_ in the write below.
      const std::size_t produced =
          resampler_->process(resampler_input_, step_, resampler_output_.get(), resampler_output_samples_);
      if (produced == 0) break;
      frame_ring_.write(resampler_output_.get(), produced * channels_);
    }
  }
  const std::size_t frame_length = frame_length_;
  // Uncompressed frames are cut at 2.5 ms, and the Opus frame fills from them.
  const std::size_t step =
      uncompressed_ ? wire::kPcmFrameSamples : frame_length - std::min(filled_, frame_length);
  if (frame_ring_.count() < step) return false;

  wire::AudioHeader header;
  header.channels = static_cast<std::uint8_t>(channels_);
  header.frame_length = static_cast<std::uint16_t>(frame_length);
  header.playing = transport.playing;
  header.tempo = transport.tempo;
  header.beats = transport.beats;

  bool queued = false;
  for (;;) {
    const std::size_t cut =
        uncompressed_ ? std::min(wire::kPcmFrameSamples, frame_length - filled_) : frame_length - filled_;
    // The remainder stays in the ring: from empty, 512 frames at 48 kHz give two 240-frame cuts
    // and leave 32.
    if (frame_ring_.count() < cut) break;
    float* at = frame_.data() + filled_ * channels_;
    frame_ring_.read(at, cut * channels_);
    filled_ += cut;
    if (uncompressed_) {
      wire::AudioHeader pcm = header;
      pcm.frame_length = static_cast<std::uint16_t>(cut);
      pcm.sequence = pcm_sequence_++;
      // `|=` evaluates the push every time; a short-circuiting `||` would stop queueing after the
      // first success.
      queued |= queue.try_push_with([&](OutgoingFrame& slot) noexcept {
        const std::size_t size = wire::build_pcm_plaintext(pcm, at, slot.bytes);
        std::fill(slot.bytes.begin() + static_cast<std::ptrdiff_t>(size), slot.bytes.end(), std::uint8_t{0});
        slot.length = static_cast<std::uint16_t>(size);
      });
    }
    if (filled_ < frame_length) continue;
    filled_ = 0;
    const opus_int32 n = opus_encode_float(encoder_.get(), frame_.data(), static_cast<int>(frame_length),
                                           encoded_.data(), static_cast<opus_int32>(encoded_.size()));
    // sequence_ and previous_ stay as they are here, so the next packet's redundancy is still the
    // frame numbered one below it.
    if (n < 1 || n > static_cast<opus_int32>(encoded_.size())) continue;  // frame skipped
    const auto primary = common::Bytes(encoded_.data(), static_cast<std::size_t>(n));
    const auto redundant = common::Bytes(previous_.data(), redundancy_ ? previous_length_ : 0);

    header.sequence = sequence_;
    queued |= queue.try_push_with([&](OutgoingFrame& slot) noexcept {
      const std::size_t size = wire::build_audio_plaintext(header, redundant, primary, slot.bytes);
      std::fill(slot.bytes.begin() + static_cast<std::ptrdiff_t>(size), slot.bytes.end(), std::uint8_t{0});
      slot.length = static_cast<std::uint16_t>(size);
    });
    ++sequence_;  // also when the queue was full: the receiver counts the frame as lost
    // Copied only after the push, because `redundant` points into previous_.
    std::memcpy(previous_.data(), primary.data(), primary.size());
    previous_length_ = primary.size();
  }
  return queued;
}

}  // namespace varnik::akis::gonderici
