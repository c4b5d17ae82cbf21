#include "akis/ag/audio_endpoint.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "akis/ag/peak.hpp"
#include "common/audio_floors.hpp"

namespace varnik::akis::ag {
namespace {

constexpr float kSmoothingPerFrame = 0.002f;  // one-pole, about 10 ms at 48 kHz
constexpr float kQuarterPi = 0.7853982f;      // pan angle per unit
constexpr float kSqrt2 = 1.4142135f;          // centre passes both channels at unity
constexpr float kSnap = 1e-6f;                // close enough to a target to take it
constexpr float kMonoMixGain = 0.5f;          // one output channel gets the mean of both

// One frame of the one-pole towards `target`. Within a few hundred ulps of it the step rounds away to
// nothing in single precision and the value would stall short of it for good: there, and within
// kSnap, it takes the target, so that a settled value equals its target exactly.
float smoothing_step(float value, float target) noexcept {
  const float next = value + (target - value) * kSmoothingPerFrame;
  return next == value || std::abs(target - next) < kSnap ? target : next;
}

// Adds `n` stereo frames of `in`, times the left and right factors, to `out` with `channels` per
// frame (one: the mean of both). The stereo case is a plain multiply-add the compiler vectorises.
void mix_frames(const float* in, float* out, std::size_t n, std::size_t channels, float left,
                float right) noexcept {
  if (channels == 2) {
    for (std::size_t j = 0; j < n; ++j) {
      out[2 * j] += in[2 * j] * left;
      out[2 * j + 1] += in[2 * j + 1] * right;
    }
  } else if (channels > 2) {
    for (std::size_t j = 0; j < n; ++j) {
      out[j * channels] += in[2 * j] * left;
      out[j * channels + 1] += in[2 * j + 1] * right;
    }
  } else {
    for (std::size_t j = 0; j < n; ++j)
      out[j] += (in[2 * j] * left + in[2 * j + 1] * right) * kMonoMixGain;
  }
}

// Adds `n` stereo frames of `in`, times the left and right factors, to a peer's own bus.
void bus_frames(const float* in, const PeerBus& bus, std::size_t n, float left, float right) noexcept {
  for (std::size_t j = 0; j < n; ++j) {
    bus.left[j] += in[2 * j] * left;
    bus.right[j] += in[2 * j + 1] * right;
  }
}

}  // namespace

AudioEndpoint::AudioEndpoint(AudioEndpointParts parts)
    : players_(std::move(parts.players)),
      sender_(std::move(parts.sender)),
      scratch_samples_(2 * common::floor_max_block(parts.max_block) + 64),
      changes_(std::move(parts.changes)),
      retired_(std::move(parts.retired)),
      outgoing_(std::move(parts.outgoing)),
      sender_wake_(std::move(parts.sender_wake)),
      alive_(std::move(parts.alive)),
      mix_(parts.mix ? std::move(parts.mix) : std::make_shared<MixControl>()),
      master_gain_(mix_->master_gain.load()),  // a new endpoint plays at the level set, without a fade
      limiter_(common::floor_sample_rate(parts.sample_rate)),
      clock_(parts.clock),
      start_us_(parts.start_us),
      sample_rate_(common::floor_sample_rate(parts.sample_rate)) {
  players_.reserve(kMaxPlayers);
  scratch_.reset(new float[scratch_samples_]());
  alive_->store(true);
}

AudioEndpoint::~AudioEndpoint() {
  alive_->store(false);
}

void AudioEndpoint::retire(PlayerChange change) noexcept {
  // The queue has room for every change in flight; were it full, the change would be destroyed here,
  // on the audio thread, as the last resort.
  retired_->try_push_with([&](PlayerChange& slot) noexcept { slot = std::move(change); });
}

void AudioEndpoint::apply_player_changes() noexcept {
  PlayerChange change;
  while (changes_->try_pop(change)) {
    if (change.remove != 0) {
      const auto it = std::find_if(players_.begin(), players_.end(),
                                   [&](const auto& p) { return kimlik_id(p->kimlik) == change.remove; });
      if (it != players_.end()) {
        PlayerChange back;
        back.add = std::move(*it);
        *it = std::move(players_.back());
        players_.pop_back();
        retire(std::move(back));
      }
    } else if (change.add) {
      const std::string& key = *change.add->kimlik;
      const auto it =
          std::find_if(players_.begin(), players_.end(), [&](const auto& p) { return *p->kimlik == key; });
      PlayerChange back;
      if (it != players_.end()) {
        back.add = std::exchange(*it, std::move(change.add));  // same place in the mixing order
      } else if (players_.size() >= kMaxPlayers) {
        back.add = std::move(change.add);  // refused
      } else {
        players_.push_back(std::move(change.add));  // within the reserved capacity: no allocation
      }
      if (back.add) retire(std::move(back));
    }
  }
}

void AudioEndpoint::process_block(const float* capture, std::size_t capture_samples, float* mix,
                                  std::size_t mix_samples, std::size_t channels,
                                  const common::TransportSnapshot& transport, bool send,
                                  const PeerBuses* buses) noexcept {
  apply_player_changes();
  const std::int64_t elapsed = clock_() - start_us_;
  const std::uint64_t now = elapsed > 0 ? static_cast<std::uint64_t>(elapsed) : 0;
  const std::size_t frames = mix_samples / std::max<std::size_t>(channels, 1);
  if (buses) {
    for (const PeerBus& bus : *buses) {
      if (!bus.left || !bus.right) continue;
      std::fill_n(bus.left, frames, 0.0f);
      std::fill_n(bus.right, frames, 0.0f);
    }
  }
  const std::uint8_t mode = oynatici::process_latency_mode().load(std::memory_order_relaxed);

  for (std::size_t slot = 0; slot < players_.size(); ++slot) {
    PeerPlayer* p = players_[slot].get();
    while (p->queue->try_consume([&](ReceivedFrame& f) noexcept {
      const auto primary =
          common::Bytes(f.primary.data(), std::min<std::size_t>(f.primary_length, wire::kMaxOpusFrameSize));
      const auto redundant = common::Bytes(
          f.redundant.data(), std::min<std::size_t>(f.redundant_length, wire::kMaxOpusFrameSize));
      p->player.on_packet(f.sequence, f.frame_length, primary, redundant, f.arrival_us);
      p->control->sender_beat_position.store(f.beat_position, std::memory_order_relaxed);
      p->control->sender_tempo.store(f.tempo, std::memory_order_relaxed);
      p->control->sender_playing.store(f.playing, std::memory_order_relaxed);
    })) {
    }
    p->player.apply_latency_mode(mode);
    const PeerBus* bus = nullptr;
    if (buses) {
      const std::uint8_t place = p->control->place.load(std::memory_order_relaxed);
      if (place < kMaxPlayers && (*buses)[place].left && (*buses)[place].right) bus = &(*buses)[place];
    }
    mix_player(slot, *p, mix, frames, channels, bus, now);
  }
  finish_mix(mix, frames, channels);

  if (send && !players_.empty()) {
    if (sender_->push(capture, capture_samples, transport, *outgoing_)) sender_wake_->unpark();
  }
}

void AudioEndpoint::mix_player(std::size_t slot, PeerPlayer& p, float* mix, std::size_t frames,
                               std::size_t channels, const PeerBus* bus, std::uint64_t now) noexcept {
  const std::size_t k = std::min(scratch_samples_ / 2, frames);
  float* scratch = scratch_.get();
  std::fill_n(scratch, 2 * k, 0.0f);
  p.player.render(scratch, 2 * k, 2, 1.0f, now);

  const float target_gain = p.control->gain.load(std::memory_order_relaxed);
  const float target_pan = p.control->pan.load(std::memory_order_relaxed);
  PanFactors& law = pan_factors_[slot];
  const auto follow_pan = [&law](float pan) noexcept {
    if (pan == law.pan) return;
    const float theta = (pan + 1.0f) * kQuarterPi;
    law = {pan, std::cos(theta) * kSqrt2, std::sin(theta) * kSqrt2};
  };

  // While gain or pan moves, frame by frame; the pan law only for a pan that moved.
  const std::size_t stride = std::max<std::size_t>(channels, 1);
  float gain = p.smoothed_gain;
  float pan = p.smoothed_pan;
  std::size_t j = 0;
  for (; j < k && (gain != target_gain || pan != target_pan); ++j) {
    gain = smoothing_step(gain, target_gain);
    pan = smoothing_step(pan, target_pan);
    follow_pan(pan);
    mix_frames(scratch + 2 * j, mix + j * stride, 1, channels, law.left * gain, law.right * gain);
    if (bus)
      bus_frames(scratch + 2 * j, {bus->left + j, bus->right + j}, 1, law.left * gain, law.right * gain);
  }
  // The meter shows the peer as the musician set it: after the gain (so a muted peer reads
  // silence), before the pan (so moving a peer does not move its meter). The smoothed gain goes one
  // way within a block, so the larger of its ends bounds it; settled, that is the gain itself.
  p.peak = std::max(p.peak, peak_of(scratch, 2 * k) * std::max(p.smoothed_gain, gain));
  p.smoothed_gain = gain;
  p.smoothed_pan = pan;
  // Settled: the rest of the block with two constant factors.
  if (j < k) {
    follow_pan(pan);
    mix_frames(scratch + 2 * j, mix + j * stride, k - j, channels, law.left * gain, law.right * gain);
    if (bus)
      bus_frames(scratch + 2 * j, {bus->left + j, bus->right + j}, k - j, law.left * gain, law.right * gain);
  }

  p.peak_window += k;
  if (p.peak_window >= sample_rate_ / 20) {
    p.control->peak.store(p.peak, std::memory_order_relaxed);
    p.peak = 0.0f;
    p.peak_window = 0;
  }
  p.statistics_window += k;
  if (p.statistics_window >= sample_rate_ / 10) {
    p.statistics_window = 0;
    const auto& c = p.player.counters();
    p.control->received.store(c.received, std::memory_order_relaxed);
    p.control->lost.store(c.lost, std::memory_order_relaxed);
    p.control->restored.store(c.restored, std::memory_order_relaxed);
    p.control->concealed.store(c.concealed, std::memory_order_relaxed);
    p.control->underruns.store(c.underruns, std::memory_order_relaxed);
    p.control->delay_ms.store(p.player.buffer_level_ms(), std::memory_order_relaxed);
    p.control->jitter_ms.store(p.player.jitter_ms(), std::memory_order_relaxed);
  }
}

// The whole mix, before the plug-in adds it to the track's own signal: the master level (smoothed as
// the peers' gains are), then the limiter, then what the mix meter and the latency estimate read.
void AudioEndpoint::finish_mix(float* mix, std::size_t frames, std::size_t channels) noexcept {
  const std::size_t stride = std::max<std::size_t>(channels, 1);
  const std::size_t n = frames * stride;
  const float target = mix_->master_gain.load(std::memory_order_relaxed);
  float gain = master_gain_;
  std::size_t j = 0;
  for (; j < frames && gain != target; ++j) {
    gain = smoothing_step(gain, target);
    for (std::size_t c = 0; c < stride; ++c)
      mix[j * stride + c] *= gain;
  }
  master_gain_ = gain;
  if (gain != 1.0f) {
    for (std::size_t i = j * stride; i < n; ++i)
      mix[i] *= gain;
  }

  const float lowest =
      limiter_.process(mix, frames, stride, mix_->limiter_on.load(std::memory_order_relaxed));
  const float peak = peak_of(mix, n);
  raise_to(mix_->peak, peak);
  if (lowest < 1.0f) raise_to(mix_->reduction_db, -20.0f * std::log10(lowest));
  if (peak >= 1.0f) mix_->clipped.store(true, std::memory_order_relaxed);

  const std::uint64_t block_us = std::min<std::uint64_t>(
      (static_cast<std::uint64_t>(frames) * 1'000'000 + sample_rate_ / 2) / sample_rate_, kMaxHostBlockUs);
  if (block_us > mix_->block_us.load(std::memory_order_relaxed))
    mix_->block_us.store(static_cast<std::uint32_t>(block_us), std::memory_order_relaxed);
}

}  // namespace varnik::akis::ag
