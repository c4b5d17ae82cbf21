/*
 * Cuts the signal into host blocks, pushes them through a real FrameSender and collects the
 * resulting packets with their send times. The signal position moves on with every block, even
 * while stopped, whereas the pushed position moves only with captured blocks. The list of runs
 * ties the two together, and the lookups in both directions search it. Frame records use it too,
 * so a run is extended before its block is pushed.
 */
#include "support/sim_sender.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "akis/wire/plaintext.hpp"

namespace varnik::test {
namespace {

akis::gonderici::OpusEncoderPtr make_encoder(std::size_t channels) {
  auto encoder = akis::gonderici::create_opus_encoder(channels);
  if (!encoder.ok()) throw std::runtime_error(encoder.error());
  return std::move(encoder.value());
}

}  // namespace

// Member order matters here: the encoder setup reads config_, and block_ is sized from
// frame_sender_.
SimSender::SimSender(SenderConfig config)
    : config_(std::move(config)),
      frame_sender_(make_encoder(config_.channels), config_.channels, 48000, config_.block_frames,
                    config_.redundancy),
      block_(config_.block_frames * frame_sender_.channels()) {
  frame_sender_.set_frame_length(config_.frame_length);
  frame_sender_.set_uncompressed(config_.uncompressed);
}

std::uint64_t SimSender::block_end_us(std::uint64_t block) const noexcept {
  // A block is sent when its last sample is in, hence block + 1. With 240 frames, block 0 ends
  // 5000 µs after the start at factor 1.0, and after 4950 µs at factor 1.01.
  const double sender_seconds = static_cast<double>((block + 1) * config_.block_frames) / kSenderRate;
  return config_.start_us +
         static_cast<std::uint64_t>(std::llround(sender_seconds / config_.clock_factor * 1e6));
}

double SimSender::capture_time_us(double index) const noexcept {
  return static_cast<double>(config_.start_us) + index / kSenderRate / config_.clock_factor * 1e6;
}

void SimSender::advance_to(std::uint64_t now_us, std::vector<SimPacket>& out) {
  const std::size_t channels = frame_sender_.channels();
  for (; block_end_us(next_block_) <= now_us; ++next_block_) {
    // The loop still advances next_block_, which leaves a gap in the signal but none in the pushed
    // samples.
    if (stopped_) continue;
    const std::uint64_t first = next_block_ * config_.block_frames;
    for (std::size_t i = 0; i < config_.block_frames; ++i) {
      const StereoSample s = config_.signal(first + i);
      if (channels == 1) {
        block_[i] = s.left;
      } else {
        block_[2 * i] = s.left;
        block_[2 * i + 1] = s.right;
      }
    }
    // Opens a run at the first block and after each gap. With blocks of 240 and only block 2
    // stopped, the runs start at pushed 0, signal 0 and at pushed 480, signal 720.
    if (runs_.empty() || runs_.back().signal_start + runs_.back().length != first) {
      runs_.push_back({pushed_, first, 0});
    }
    runs_.back().length += config_.block_frames;
    pushed_ += config_.block_frames;

    const std::uint64_t send_us = block_end_us(next_block_);
    frame_sender_.push(block_.data(), block_.size(), {}, queue_);  // a stopped host transport
    akis::gonderici::OutgoingFrame frame;
    while (queue_.try_pop(frame)) {
      SimPacket packet;
      packet.send_us = send_us;
      packet.plaintext.assign(frame.bytes.begin(), frame.bytes.begin() + frame.length);
      const auto parsed = akis::wire::parse_plaintext(packet.plaintext);
      const auto* audio = std::get_if<akis::wire::AudioPlaintext>(&parsed);
      const auto* pcm = std::get_if<akis::wire::PcmPlaintext>(&parsed);
      if (audio == nullptr && pcm == nullptr)
        throw std::logic_error("FrameSender queued something that is not audio");
      if ((pcm != nullptr) != config_.uncompressed) continue;  // the other stream
      packet.sequence = audio != nullptr ? audio->header.sequence : pcm->header.sequence;
      if (frames_.size() <= packet.sequence) frames_.resize(packet.sequence + 1);
      // Frame n starts at pushed sample n times the frame length, so this relies on sequence
      // numbers counting from 0.
      frames_[packet.sequence] = {
          send_us, signal_index_of_pushed(std::uint64_t{packet.sequence} * sent_frame_length())};
      out.push_back(std::move(packet));
    }
  }
}

// Finds the last run starting at or before the sample. With the runs above, pushed 500 is signal
// 740. Length is not checked, so later samples extend the last run.
std::uint64_t SimSender::signal_index_of_pushed(std::uint64_t pushed) const noexcept {
  auto it = std::upper_bound(runs_.begin(), runs_.end(), pushed,
                             [](std::uint64_t p, const Run& run) { return p < run.pushed_start; });
  if (it == runs_.begin()) return pushed;
  --it;
  return it->signal_start + (pushed - it->pushed_start);
}

std::optional<std::uint64_t> SimSender::pushed_of_signal_index(std::uint64_t index) const noexcept {
  auto it = std::upper_bound(runs_.begin(), runs_.end(), index,
                             [](std::uint64_t i, const Run& run) { return i < run.signal_start; });
  if (it == runs_.begin()) return std::nullopt;
  --it;
  // Falls in the gap after this run, or past the last captured sample: signal 500 gives none,
  // while 730 gives pushed 490.
  if (index - it->signal_start >= it->length) return std::nullopt;
  return it->pushed_start + (index - it->signal_start);
}

}  // namespace varnik::test
