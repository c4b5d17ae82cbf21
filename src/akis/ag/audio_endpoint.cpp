#include "akis/ag/audio_endpoint.hpp"

#include <algorithm>
#include <cmath>

#include "common/audio_floors.hpp"

namespace varnik::akis::ag {
namespace {

constexpr float kSmoothingPerFrame = 0.002f;  // one-pole, about 10 ms at 48 kHz
constexpr float kQuarterPi = 0.7853982f;      // pan angle per unit
constexpr float kSqrt2 = 1.4142135f;          // centre passes both channels at unity
constexpr float kSnap = 1e-6f;                // close enough to a target to take it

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
  // A full queue: the change is destroyed here, on the audio thread, as the last resort.
  retired_->try_push_with([&](PlayerChange& slot) noexcept { slot = std::move(change); });
}

void AudioEndpoint::apply_player_changes() noexcept {
  PlayerChange change;
  while (changes_->try_pop(change)) {
    if (change.remove) {
      const std::string& key = *change.remove;
      const auto it =
          std::find_if(players_.begin(), players_.end(), [&](const auto& p) { return *p->kimlik == key; });
      PlayerChange back;
      back.remove = std::move(change.remove);
      if (it != players_.end()) {
        back.add = std::move(*it);
        *it = std::move(players_.back());
        players_.pop_back();
      }
      retire(std::move(back));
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
                                  const common::TransportSnapshot& transport, bool send) noexcept {
  apply_player_changes();
  const std::int64_t elapsed = clock_() - start_us_;
  const std::uint64_t now = elapsed > 0 ? static_cast<std::uint64_t>(elapsed) : 0;
  const std::size_t frames = mix_samples / std::max<std::size_t>(channels, 1);
  const std::uint8_t mode = oynatici::process_latency_mode().load(std::memory_order_relaxed);

  for (auto& p : players_) {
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
    mix_player(*p, mix, frames, channels, now);
  }

  if (send && !players_.empty()) {
    if (sender_->push(capture, capture_samples, transport, *outgoing_)) sender_wake_->unpark();
  }
}

void AudioEndpoint::mix_player(PeerPlayer& p, float* mix, std::size_t frames, std::size_t channels,
                               std::uint64_t now) noexcept {
  const std::size_t k = std::min(scratch_samples_ / 2, frames);
  float* scratch = scratch_.get();
  std::fill_n(scratch, 2 * k, 0.0f);
  p.player.render(scratch, 2 * k, 2, 1.0f, now);

  const float target_gain = p.control->gain.load(std::memory_order_relaxed);
  const float target_pan = p.control->pan.load(std::memory_order_relaxed);
  float left_gain = 0.0f, right_gain = 0.0f;
  bool settled = false;
  for (std::size_t j = 0; j < k; ++j) {
    float l = scratch[2 * j];
    float r = scratch[2 * j + 1];
    p.peak = std::max(p.peak, std::max(std::abs(l), std::abs(r)));
    if (!settled) {
      p.smoothed_gain += (target_gain - p.smoothed_gain) * kSmoothingPerFrame;
      p.smoothed_pan += (target_pan - p.smoothed_pan) * kSmoothingPerFrame;
      // Once within a millionth the one-pole would only creep (or stall a step short in single
      // precision): take the target, and the pan law's two factors stay fixed for the block.
      if (std::abs(target_gain - p.smoothed_gain) < kSnap && std::abs(target_pan - p.smoothed_pan) < kSnap) {
        p.smoothed_gain = target_gain;
        p.smoothed_pan = target_pan;
        settled = true;
      }
      const float theta = (p.smoothed_pan + 1.0f) * kQuarterPi;
      left_gain = std::cos(theta) * p.smoothed_gain * kSqrt2;
      right_gain = std::sin(theta) * p.smoothed_gain * kSqrt2;
    }
    l *= left_gain;
    r *= right_gain;
    if (channels > 1) {
      mix[j * channels] += l;
      mix[j * channels + 1] += r;
    } else {
      mix[j] += (l + r) * 0.5f;
    }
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
    p.control->concealed.store(c.concealed, std::memory_order_relaxed);
    p.control->underruns.store(c.underruns, std::memory_order_relaxed);
    p.control->delay_ms.store(p.player.buffer_level_ms(), std::memory_order_relaxed);
    p.control->jitter_ms.store(p.player.jitter_ms(), std::memory_order_relaxed);
  }
}

}  // namespace varnik::akis::ag
