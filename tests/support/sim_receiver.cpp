/*
 * Drives a Player block by block on simulated time, which comes from the count of rendered blocks
 * and not from a system clock. deliver() unpacks packets into the player without comparing their
 * arrival times with that clock, so the caller passes those due by next_block_time_us() and then
 * calls render_block(). Each render adds one observation, so entry k belongs to the block at
 * block_time_us(k).
 */
#include "support/sim_receiver.hpp"

#include <algorithm>
#include <stdexcept>
#include <variant>

#include "akis/oynatici/opus_decoder.hpp"
#include "akis/wire/plaintext.hpp"

namespace varnik::test {
namespace {

akis::oynatici::OpusDecoderPtr make_decoder() {
  auto decoder = akis::oynatici::create_opus_decoder();
  if (!decoder.ok()) throw std::runtime_error(decoder.error());
  return std::move(decoder.value());
}

}  // namespace

SimReceiver::SimReceiver(ReceiverConfig config)
    : config_(config),
      player_(
          std::make_unique<akis::oynatici::Player>(make_decoder(), config.host_rate, config.block_frames)),
      block_(config.block_frames * config.channels) {}

std::uint64_t SimReceiver::block_time_us(std::uint64_t k) const noexcept {
  // Multiplies before dividing so that rounding does not add up over blocks: at 48000 Hz with 256
  // frames, block 1 is at 5333 µs and block 3 at exactly 16000.
  return config_.start_us + k * config_.block_frames * 1'000'000ULL / config_.host_rate;
}

double SimReceiver::output_frame_time_us(std::size_t frame) const noexcept {
  return static_cast<double>(config_.start_us) +
         static_cast<double>(frame) * 1e6 / static_cast<double>(config_.host_rate);
}

double SimReceiver::pending_frames() const noexcept {
  const auto& p = *player_;
  // The unsigned difference read as signed survives sequence wrap-around. Both ends count: base 10
  // and highest 12 give 3 frames, or 720 samples at length 240. A highest below base means nothing
  // is waiting.
  const auto ahead = static_cast<std::int32_t>(p.highest() - p.base());
  if (!p.started() || ahead < 0) return 0;
  return (static_cast<double>(ahead) + 1.0) * static_cast<double>(frame_length_);
}

void SimReceiver::deliver(std::span<const SimPacket> packets) {
  for (const SimPacket& packet : packets) {
    const auto parsed = akis::wire::parse_plaintext(packet.plaintext);
    if (const auto* pcm = std::get_if<akis::wire::PcmPlaintext>(&parsed)) {
      player_->on_packet(pcm->header.sequence, pcm->header.frame_length, pcm->samples, {}, packet.arrival_us,
                         true);
      frame_length_ = pcm->header.frame_length;
      ++delivered_;
      continue;
    }
    const auto* audio = std::get_if<akis::wire::AudioPlaintext>(&parsed);
    // Plaintext of another kind is skipped and not counted as delivered.
    if (audio == nullptr) continue;
    player_->on_packet(audio->header.sequence, audio->header.frame_length, audio->primary, audio->redundant,
                       packet.arrival_us);
    frame_length_ = audio->header.frame_length;
    ++delivered_;
  }
}

void SimReceiver::render_block() {
  // Taken before blocks_ grows, since the same time stamps the observation and drives the render.
  const std::uint64_t now = next_block_time_us();
  BlockObservation o;
  o.time_us = now;
  o.delivered = delivered_;
  o.pending_before = pending_frames();
  o.base_before = player_->base();
  o.highest_before = player_->highest();
  o.decoded_before = player_->decoded_frames();
  o.playing_before = player_->playing();

  player_->apply_latency_mode(config_.latency_mode);
  std::fill(block_.begin(), block_.end(), 0.0f);
  player_->render(block_.data(), block_.size(), config_.channels, config_.gain, now);
  ++blocks_;
  if (config_.keep_output) output_.insert(output_.end(), block_.begin(), block_.end());

  const auto& p = *player_;
  o.started = p.started();
  o.playing = p.playing();
  o.base = p.base();
  o.highest = p.highest();
  o.counters = p.counters();
  o.buffer_level_ms = p.buffer_level_ms();
  o.jitter_ms = p.jitter_ms();
  o.fade_gain = p.fade_gain();
  o.rate = p.rate();
  o.last_error = p.last_error();
  o.extra_latency = p.extra_latency();
  observations_.push_back(o);
}

}  // namespace varnik::test
