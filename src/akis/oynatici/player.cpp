#include "akis/oynatici/player.hpp"

#include <opus.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <numbers>

#include "common/audio_floors.hpp"

namespace varnik::akis::oynatici {
namespace {

constexpr std::uint32_t kStreamRateHz = 48000;
constexpr std::size_t kDecodedChannels = 2;  // the decoded ring is stereo whatever the stream carries
constexpr double kMicrosPerSecond = 1e6;
constexpr double kMicrosPerMilli = 1000.0;
constexpr double kMillisPerSecond = 1000.0;

// Sequence numbers this far behind base, and this far ahead, still belong to the stream.
constexpr std::int32_t kWindowBehindSteps = -256;
constexpr std::int32_t kWindowAheadSteps = 127;
constexpr std::uint64_t kSpikeGapMicros = 2000;
constexpr double kSpikeDeviationMicros = 60000.0;
// After running dry, arrivals far off the schedule restart it only once they keep the stream's pace:
// each within the measured jitter and this many frame durations of the pace the first one set.
// Arrivals that come faster are a backlog; undecided after kRestartDecisionMicros, the old
// schedule holds.
constexpr double kPaceToleranceSteps = 2.0;
constexpr std::uint64_t kRestartDecisionMicros = 1'000'000;
constexpr std::uint64_t kDeviationWindowsBack = kDeviationWindows - 1;
constexpr std::uint64_t kExcessWindowsBack = kExcessWindows - 1;

// Uncompressed frames: 16-bit samples to floats, and a missing frame made of the last one again,
// fading out over this many frames in a row.
constexpr std::size_t kPcmSampleBytes = 2;
constexpr float kPcmScale = 1.0f / 32767.0f;
constexpr double kPcmConcealFades = 4.0;

// Concealment makes at least this much audio (2.5 ms, the shortest Opus frame), whatever the
// frame length.
constexpr std::size_t kMinConcealFrames = 120;

// The most one pull decodes or conceals: 20 ms, the longest Opus frame (and more than any
// concealment asks for).
constexpr std::size_t kMaxPullFrames = 960;
constexpr std::size_t kMaxPullSamples = kDecodedChannels * kMaxPullFrames;
// Host blocks are rendered in chunks of at most the (floored) largest block plus this.
constexpr std::size_t kChunkSlackFrames = 16;

// Buffering target.
constexpr double kMaxTargetFrames = 4800.0;
constexpr double kTargetPaddingFrames = 24.0;
constexpr double kNeedSlackFrames = 16.0;  // on top of a chunk's input at the fastest rate
// After a restart of the arrival schedule (a pause or a path change), the jitter measured on the old
// one stands as a floor of the allowance, in the target as in the excess, while the new schedule's
// windows fill. From a second on that floor lapses, over kAllowanceLapseSeconds at the quickest and
// only while the stream is not short (the error is not below zero), so that the buffer it held
// drains at a pace the rate rule takes in its stride; the rule's integral holds still meanwhile, so
// the drain does not wind it the wrong way.
constexpr std::uint64_t kInitialAllowanceMicros = 1'000'000;
constexpr double kAllowanceLapseSeconds = 10.0;

// Rate rule: proportional-integral on the error in seconds of audio, within ±0.3 %, with the rate
// following its target at kRateFollowPerSecond (a 0.5 s time constant).
constexpr double kMaxRateOffsetFraction = 0.003;
constexpr double kMaxRateFactor = 1.0 + kMaxRateOffsetFraction;
constexpr double kMaxRateIntegralFraction = 0.001;
constexpr double kRateProportionalPerSecond = 0.3;
constexpr double kRateIntegralPerSecond = 0.01;
constexpr double kRateFollowPerSecond = 2.0;
// Guards the frames-per-sequence-step divisor of a resync against absurdly short frames.
constexpr double kMinFramesPerStep = 1.0;

// Drop and resync: the error (frames buffered beyond the margin) above which one frame is dropped,
// at most once per kDropIntervalMicros, and above which the player fades out and resynchronises.
constexpr double kDropErrorFrames = 480.0;
constexpr double kResyncErrorFrames = 2880.0;
constexpr std::uint64_t kDropIntervalMicros = 100'001;
constexpr std::size_t kCrossfadeFrames = 96;

// The resampler's output at read position p reads the frames from floor(p) - kHistory to
// floor(p) + kLookahead of the decoded ring.
//
// Frames at the front of the ring the resampler has already passed: its history plus the frame its
// read position stands on. Between calls the position lies in [kHistory, kHistory + 1), since
// process() consumes every frame before the history (for any step below kTaps; the player's stay
// below 7). A drop leaves these frames in place and joins the stream after them.
constexpr std::size_t kPassedFrames = yeniden::kHistory + 1;
// An output at read position p needs the ring to hold floor(p) + this many frames.
constexpr std::size_t kReadReachFrames = yeniden::kLookahead + 1;
// The frames a drop rewrites, counted from the dropped frame: the passed ones and the crossfade.
constexpr std::size_t kJoinFrames = kPassedFrames + kCrossfadeFrames;
// With h the whole part of the chunk's last read position and f the frames dropped: before a drop,
// decoding goes on until the ring holds h + f + kDropDecodeAheadFrames, and the drop goes ahead only
// when it holds h + f + kDropMinAheadFrames.
constexpr std::size_t kDropDecodeAheadFrames = 105;
constexpr std::size_t kDropMinAheadFrames = 113;
// On top of the decoded ring's bound: the rate may stand a rounding error above kMaxRateFactor.
constexpr std::size_t kDecodedRingSlackFrames = 32;

// A fade in or out takes this many output frames.
constexpr float kFadeFrames = 240.0f;
constexpr float kFadeStepPerFrame = 1.0f / kFadeFrames;
constexpr float kMonoMixGain = 0.5f;  // one output channel gets the mean of both

std::int32_t signed_diff(std::uint32_t a, std::uint32_t b) noexcept {
  return static_cast<std::int32_t>(a - b);
}
std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) noexcept {
  return a > b ? a - b : 0;
}

std::size_t max_chunk_frames(std::size_t max_block) noexcept {
  return common::floor_max_block(max_block) + kChunkSlackFrames;
}

// The most the decoded ring ever holds, counted from its front, where the resampler's position
// stands within the first kPassedFrames. A chunk's outputs reach its span on from there (at most
// max_span_frames); decoding stops once the ring holds what they read, a drop's once it holds the
// dropped frame and kDropDecodeAheadFrames beyond the span; the pull that crosses either line adds
// up to kMaxPullFrames more. Consuming only shortens what lies ahead, so nothing a later chunk
// decodes lies further out.
std::size_t decoded_ring_capacity(std::uint32_t host_rate, std::size_t max_block) noexcept {
  const double ratio = static_cast<double>(kStreamRateHz) / common::floor_sample_rate(host_rate);
  const auto max_span_frames = static_cast<std::size_t>(
      std::ceil(static_cast<double>(max_chunk_frames(max_block) - 1) * ratio * kMaxRateFactor));
  const std::size_t reading = kReadReachFrames - 1;
  const std::size_t dropping = kMaxPullFrames + kDropDecodeAheadFrames - 1;
  return kPassedFrames + max_span_frames + std::max(reading, dropping) + kMaxPullFrames +
         kDecodedRingSlackFrames;
}

// Records `value` in the current window when it has `key`, else starts the next window (oldest reused).
template <std::size_t N>
void note_in_window(std::array<TimeWindow, N>& windows, std::size_t& index, std::uint64_t key,
                    double value) noexcept {
  TimeWindow& current = windows[index];
  if (current.valid && current.key == key) {
    current.minimum = std::min(current.minimum, value);
    current.maximum = std::max(current.maximum, value);
    return;
  }
  index = (index + 1) % N;
  windows[index] = {key, value, value, true};
}

}  // namespace

Player::Player(OpusDecoderPtr decoder, std::uint32_t host_rate, std::size_t max_block)
    : decoder_(std::move(decoder)),
      slots_(std::make_unique<std::array<JitterSlot, kJitterSlots>>()),
      decoded_(decoded_ring_capacity(host_rate, max_block), kDecodedChannels),
      host_rate_(common::floor_sample_rate(host_rate)),
      resampler_(yeniden::playback_cutoff(host_rate_)),
      max_chunk_(max_chunk_frames(max_block)),
      scratch_(new float[std::max(kDecodedChannels * max_chunk_, kMaxPullSamples)]()) {}

// ---------------------------------------------------------------------------------------------
// Receiving

void Player::on_packet(std::uint32_t s, std::uint16_t frame_length, common::Bytes primary,
                       common::Bytes redundant, std::uint64_t t, bool uncompressed) noexcept {
  ++counters_.received;
  if (frame_length == 0) return;  // would make every duration zero; the receive path never passes one
  // A sender that changes its frame length (its latency mode) starts a new schedule: the arrivals so
  // far were measured in steps of the old length. One that changes between Opus and uncompressed
  // frames starts a new stream with sequence numbers of its own.
  const bool length_changed =
      started_ && (frame_length != last_frame_length_ || uncompressed != last_uncompressed_);
  last_frame_length_ = frame_length;
  last_uncompressed_ = uncompressed;
  frame_duration_us_ = frame_length * kMicrosPerSecond / kStreamRateHz;

  const std::int32_t d = signed_diff(s, base_);
  const bool in_window = started_ && !length_changed && d >= kWindowBehindSteps && d <= kWindowAheadSteps;
  const std::optional<std::uint32_t> restart_from =
      !started_ || in_window ? record_arrival(s, t) : std::nullopt;

  if (!started_) {
    started_ = true;
    base_ = highest_ = s;
  } else if (!in_window) {  // a new stream, a sender restart, a long gap or a new frame length
    restart_stream();
    started_ = true;
    base_ = highest_ = s;
    record_arrival(s, t);
  } else if (restart_from) {
    // The stream picked up again at restart_from, and the frames since were kept for it. What was
    // missing before it is not coming any more; and if concealment during the gap ran base past it,
    // the sender simply paused: play on from there.
    const std::int32_t gap = signed_diff(*restart_from, base_);
    if (gap > 0) counters_.lost += static_cast<std::uint32_t>(gap);
    base_ = *restart_from;
    highest_ = s;
  } else if (d < 0) {
    // Behind base: late, unless a restart may yet take the stream back to it.
    if (!restart_pending_ || signed_diff(s, restart_sequence_) < 0) {
      ++counters_.late;
      return;
    }
  } else if (d >= static_cast<std::int32_t>(kJitterSlots)) {
    const std::uint32_t new_base = s - static_cast<std::uint32_t>(kJitterSlots - 1);
    counters_.lost += new_base - base_;
    base_ = new_base;
  }
  if (signed_diff(s, highest_) > 0) highest_ = s;

  if (!primary.empty() && primary.size() <= kMaxPayload) {
    const JitterSlot& slot = (*slots_)[s % kJitterSlots];
    if (!(slot.valid && slot.sequence == s)) {
      store(s, frame_length, primary);
      (*slots_)[s % kJitterSlots].uncompressed = uncompressed;
    }
  }
  const std::uint32_t previous = s - 1;
  if (!redundant.empty() && redundant.size() <= kMaxPayload && started_ &&
      signed_diff(previous, base_) >= 0) {
    const JitterSlot& slot = (*slots_)[previous % kJitterSlots];
    if (!(slot.valid && slot.sequence == previous)) {
      store(previous, frame_length, redundant);
      ++counters_.restored;
    }
  }
}

void Player::store(std::uint32_t sequence, std::uint16_t frame_length, common::Bytes payload) noexcept {
  JitterSlot& slot = (*slots_)[sequence % kJitterSlots];
  slot.sequence = sequence;
  std::memcpy(slot.payload.data(), payload.data(), payload.size());
  slot.frame_length = frame_length;
  slot.payload_length = static_cast<std::uint16_t>(payload.size());
  slot.uncompressed = false;
  slot.valid = true;
}

void Player::restart_stream() noexcept {
  for (auto& slot : *slots_)
    slot.valid = false;
  started_ = false;
  reference_set_ = false;
  restart_pending_ = false;
  forget_arrivals();
  playing_ = false;
  rate_integral_ = 0.0;
  rate_ = 1.0;
  invalidate_excess_windows();
  consecutive_concealed_ = 0;
  fade_gain_ = fade_target_ = 0.0f;
  decoded_.clear();
  resampler_.reset();
  opus_decoder_ctl(decoder_.get(), OPUS_RESET_STATE);
  last_pcm_frames_ = 0;
}

std::optional<std::uint32_t> Player::record_arrival(std::uint32_t s, std::uint64_t t) noexcept {
  if (!reference_set_) {
    reference_set_ = true;
    reference_sequence_ = s;
    reference_time_ = t;
    allowance_floor_ = 0.0;  // nothing measured yet: the smallest target
  }
  const double expected =
      static_cast<double>(reference_time_) + signed_diff(s, reference_sequence_) * frame_duration_us_;
  double deviation = static_cast<double>(t) - expected;
  // The window minimum as a plain pair: an optional that is reset further down trips GCC's
  // may-be-uninitialised analysis at -O2.
  const std::optional<double> window_low = window_minimum(t);
  bool have_minimum = window_low.has_value();
  const double minimum = window_low.value_or(0.0);

  // The first arrival after the buffer ran dry, far off the old schedule: the sender paused, the
  // path changed, or a stall in the path or the receiver held the packets back. After a pause or a
  // path change the packets come at their pace again, and measuring them against the old schedule
  // would class them as spikes and count the whole pause as audio in flight, which keeps the player
  // resynchronising in silence until the old windows expire: the schedule starts afresh from the
  // first of them. A stall's backlog comes all at once: the old schedule holds, and the spike rules
  // class the burst. The arrivals that follow tell the two apart.
  std::optional<std::uint32_t> restart_from;
  if (ran_dry_ && have_minimum && deviation - minimum > kSpikeDeviationMicros) {
    restart_pending_ = true;
    restart_sequence_ = s;
    restart_time_ = t;
  } else if (restart_pending_) {
    const std::int32_t steps = signed_diff(s, restart_sequence_);
    const double off_pace =
        static_cast<double>(t) - (static_cast<double>(restart_time_) + steps * frame_duration_us_);
    const double tolerance = jitter(t).value_or(0.0) + kPaceToleranceSteps * frame_duration_us_;
    if (off_pace < -tolerance || saturating_sub(t, restart_time_) > kRestartDecisionMicros) {
      restart_pending_ = false;  // a backlog, or no telling: the old schedule holds
    } else if (steps > 0 && steps > static_cast<std::int32_t>(tolerance / frame_duration_us_)) {
      // Far enough on for a backlog to have shown: the stream keeps its pace.
      restart_pending_ = false;
      restart_from = restart_sequence_;
      reference_sequence_ = restart_sequence_;
      reference_time_ = restart_time_;
      // While the new schedule's windows fill, the jitter measured on the old one is the better
      // guess.
      const std::optional<double> old_jitter = jitter(t);
      allowance_floor_ = old_jitter ? *old_jitter * kStreamRateHz / kMicrosPerSecond : 0.0;
      allowance_lapse_per_second_ = allowance_floor_ / kAllowanceLapseSeconds;
      forget_arrivals();
      deviation = off_pace;
      have_minimum = false;
    }
  }
  ran_dry_ = false;

  const bool in_spike_run = spike_active_ && saturating_sub(t, last_spike_time_) < kSpikeGapMicros;
  const bool spike = in_spike_run || (have_minimum && deviation - minimum > kSpikeDeviationMicros);
  if (host_stall_valid_ && t <= host_stall_until_) {
    ++counters_.stalled;
  } else if (spike) {
    ++counters_.spikes;
    spike_active_ = true;
    last_spike_time_ = t;
  } else {
    note_in_window(deviation_windows_, deviation_index_, t / kWindowMicros, deviation);
  }

  if (!in_order_valid_ || signed_diff(s, in_order_last_) > 0) {
    in_order_valid_ = true;
    in_order_last_ = s;
  }
  return restart_from;
}

void Player::forget_arrivals() noexcept {
  for (auto& w : deviation_windows_)
    w.valid = false;
  in_order_valid_ = false;
  spike_active_ = false;
}

namespace {

// The extreme (by `better`) of `field` over the valid windows of the last 3 s before `t`.
template <std::size_t N, typename Better>
std::optional<double> recent_extreme(const std::array<TimeWindow, N>& windows, std::uint64_t t,
                                     double TimeWindow::*field, Better better) noexcept {
  const std::uint64_t key = t / kWindowMicros;
  std::optional<double> result;
  for (const auto& w : windows) {
    if (w.valid && w.key + kDeviationWindowsBack >= key && (!result || better(w.*field, *result))) {
      result = w.*field;
    }
  }
  return result;
}

}  // namespace

std::optional<double> Player::window_minimum(std::uint64_t t) const noexcept {
  return recent_extreme(deviation_windows_, t, &TimeWindow::minimum, std::less<>());
}

std::optional<double> Player::window_maximum(std::uint64_t t) const noexcept {
  return recent_extreme(deviation_windows_, t, &TimeWindow::maximum, std::greater<>());
}

std::optional<double> Player::jitter(std::uint64_t t) const noexcept {
  const auto lo = window_minimum(t);
  const auto hi = window_maximum(t);
  if (!lo || !hi) return std::nullopt;
  return *hi - *lo;
}

void Player::note_host_stall(std::uint64_t until_us) noexcept {
  host_stall_valid_ = true;
  host_stall_until_ = until_us;
}

void Player::apply_latency_mode(std::uint8_t mode) noexcept {
  const std::uint8_t code = latency_mode_code(mode);
  if (code == mode_code_) return;
  mode_code_ = code;
  params_ = latency_params(code);
  extra_latency_ = std::min(extra_latency_, params_.extra_limit);
}

// ---------------------------------------------------------------------------------------------
// Decoding

double Player::frame_frames() const noexcept {
  return frame_duration_us_ * kStreamRateHz / kMicrosPerSecond;
}

std::size_t Player::rounded_frame() const noexcept {
  const double f = std::round(frame_frames());
  return f <= 0.0 ? 0 : static_cast<std::size_t>(f);
}

bool Player::pull_frame() noexcept {
  if (!started_) return false;
  const std::uint32_t s = base_;
  JitterSlot& slot = (*slots_)[s % kJitterSlots];
  const bool held = slot.valid && slot.sequence == s;
  std::size_t room = 0;  // samples
  // The first frame of a run that is due but not here yet (nothing newer arrived either) is waited
  // for: concealment stands in for it without taking its place, so the stream plays one frame
  // later from then on. Late arrivals so make the buffer grow by what they showed, at once.
  bool wait_for_it = false;
  if (held) {
    room = std::min<std::size_t>(kMaxPullSamples, kDecodedChannels * slot.frame_length);
  } else {
    if (signed_diff(highest_, s) > 0) {
      ++counters_.lost;
    } else {
      ++counters_.underruns;
      const bool host_stalled = host_stall_valid_ && last_render_time_ <= host_stall_until_;
      if (!in_loss_ && !host_stalled) {
        extra_latency_ = std::min(params_.extra_limit, extra_latency_ + params_.underrun_step);
        invalidate_excess_windows();
        wait_for_it = true;
      }
    }
    in_loss_ = true;
    ++counters_.concealed;
    if (++consecutive_concealed_ > kMaxConcealedInARow) return false;
    room = std::min<std::size_t>(kMaxPullSamples,
                                 kDecodedChannels * std::max(rounded_frame(), kMinConcealFrames));
  }

  // Straight into the ring where the frame fits in one piece; else through the scratch buffer, which
  // holds nothing between chunks.
  const std::size_t room_frames = room / kDecodedChannels;
  const bool in_place = decoded_.contiguous_room() >= room_frames;
  float* pcm = in_place ? decoded_.tail() : scratch_.get();
  int result = 0;
  if (held) {
    slot.valid = false;
    consecutive_concealed_ = 0;
    in_loss_ = false;
    if (slot.uncompressed) {
      result = static_cast<int>(unpack_pcm(slot, pcm, room_frames));
    } else {
      last_pcm_frames_ = 0;
      result = opus_decode_float(decoder_.get(), slot.payload.data(), slot.payload_length, pcm,
                                 static_cast<int>(room_frames), 0);
    }
  } else if (last_uncompressed_) {
    result = static_cast<int>(conceal_pcm(pcm, room_frames));
  } else {
    result = opus_decode_float(decoder_.get(), nullptr, 0, pcm, static_cast<int>(room_frames), 0);
  }

  std::size_t frames = 0;
  if (result < 0) {  // a frame of silence of the expected length
    std::fill_n(pcm, room, 0.0f);
    frames = room_frames;
  } else {
    frames = static_cast<std::size_t>(result);
  }
  started_ = true;
  if (!wait_for_it) base_ = s + 1;
  if (signed_diff(highest_, s) < 0) highest_ = s;
  if (in_place) {
    decoded_.commit(frames);
  } else {
    decoded_overflow_frames_ += decoded_.write(pcm, kDecodedChannels * frames);
  }
  return true;
}

std::size_t Player::unpack_pcm(const JitterSlot& slot, float* pcm, std::size_t room_frames) noexcept {
  const std::size_t frames = std::min<std::size_t>(slot.frame_length, room_frames);
  const std::size_t channels = frames == 0 ? 0 : slot.payload_length / (kPcmSampleBytes * frames);
  if ((channels != 1 && channels != 2) || channels * frames * kPcmSampleBytes != slot.payload_length ||
      frames * kDecodedChannels > last_pcm_.size()) {
    std::fill_n(pcm, kDecodedChannels * frames, 0.0f);  // not a frame the receive path passes
    last_pcm_frames_ = 0;
    return frames;
  }
  for (std::size_t j = 0; j < frames; ++j) {
    for (std::size_t ch = 0; ch < kDecodedChannels; ++ch) {
      const std::size_t from = j * channels + (channels == 2 ? ch : 0);
      const auto v = common::load_le<std::int16_t>(slot.payload.data() + kPcmSampleBytes * from);
      pcm[kDecodedChannels * j + ch] = static_cast<float>(v) * kPcmScale;
    }
  }
  std::copy_n(pcm, kDecodedChannels * frames, last_pcm_.begin());
  last_pcm_frames_ = frames;
  return frames;
}

std::size_t Player::conceal_pcm(float* pcm, std::size_t room_frames) const noexcept {
  // The last frame again, fading to silence over kPcmConcealFades frames in a row.
  const std::size_t frames = std::min(last_pcm_frames_ > 0 ? last_pcm_frames_ : room_frames, room_frames);
  const double run = static_cast<double>(consecutive_concealed_);
  for (std::size_t j = 0; j < frames; ++j) {
    const double at = (run - 1.0 + static_cast<double>(j) / static_cast<double>(frames)) / kPcmConcealFades;
    const auto g = static_cast<float>(std::clamp(1.0 - at, 0.0, 1.0));
    for (std::size_t ch = 0; ch < kDecodedChannels; ++ch) {
      const std::size_t i = kDecodedChannels * j + ch;
      pcm[i] = last_pcm_frames_ > 0 ? last_pcm_[i] * g : 0.0f;
    }
  }
  return frames;
}

// ---------------------------------------------------------------------------------------------
// Playout

void Player::render(float* output, std::size_t samples, std::size_t channels, float gain,
                    std::uint64_t now_us) noexcept {
  if (channels == 0) return;
  const std::size_t frames = samples / channels;
  for (std::size_t done = 0; done < frames;) {
    const std::size_t n = std::min(max_chunk_, frames - done);
    render_chunk(output + done * channels, n, channels, gain, now_us);
    done += n;
  }
}

double Player::pending_frames() const noexcept {
  if (!started_ || signed_diff(highest_, base_) < 0) return 0.0;
  return static_cast<double>(highest_ - base_ + 1) * frame_frames();
}

double Player::ring_frames() const noexcept {
  // The position counts the history already; the look-ahead is still needed by the next output.
  return std::max(static_cast<double>(decoded_.count()) - resampler_.position() - yeniden::kLookahead, 0.0);
}

void Player::render_chunk(float* output, std::size_t n, std::size_t channels, float gain,
                          std::uint64_t now) noexcept {
  const double elapsed_s = advance_clock(now);

  // What this chunk needs and what is buffered.
  const double ratio = kStreamRateHz / host_rate_;
  const double need = std::ceil(static_cast<double>(n) * ratio * kMaxRateFactor) + kNeedSlackFrames;
  double buffered = ring_frames() + pending_frames();
  const std::optional<double> jitter_us = jitter(now);
  const double jitter_frames = jitter_us ? *jitter_us * kStreamRateHz / kMicrosPerSecond : 0.0;
  const double allowance = jitter_allowance(jitter_frames);
  if (!started_) return;
  const double target = buffer_target(allowance);

  // A start counts what is held as the error does, with the frames the schedule has yet to bring
  // taken off: a frame that has just arrived holds a frame duration of audio but must last until
  // the next one comes. Starting on the frame alone, a stream with no jitter ran short at once.
  const auto enough_to_start = [&] {
    return buffered + std::min(in_flight_frames(now), 0.0) >= need + target;
  };
  if (resync_pending_ && fade_gain_ <= 0.0f) {
    resync(need, target);
    buffered = pending_frames();
    if (!enough_to_start()) return;
    start_playing();
  } else if (!playing_) {
    if (!enough_to_start()) return;  // still buffering
    start_playing();
  }

  const double err = playout_error(buffered, need, allowance, now);
  const bool lapsing = lapse_allowance(err, jitter_frames, elapsed_s, now);
  follow_rate(err, elapsed_s, !lapsing);
  const double step = ratio * rate_;
  const double span = static_cast<double>(n - 1) * step;

  const bool short_of_audio = !decode_ahead(span);
  if (!short_of_audio) correct_excess(err, span, now);

  const std::size_t produced = resampler_.process(decoded_, step, scratch_.get(), kDecodedChannels * n);
  if (short_of_audio) fade_target_ = 0.0f;
  mix_out(output, n, channels, gain, produced);

  const double level =
      short_of_audio || produced < n ? fall_back_to_buffering() : ring_frames() + pending_frames();
  publish_levels(level, jitter_us);
}

double Player::advance_clock(std::uint64_t now) noexcept {
  const double elapsed_s =
      last_render_valid_ ? static_cast<double>(saturating_sub(now, last_render_time_)) / kMicrosPerSecond
                         : 0.0;
  last_render_valid_ = true;
  last_render_time_ = now;
  extra_latency_ = std::max(extra_latency_ - params_.decay_per_second * elapsed_s, 0.0);
  return elapsed_s;
}

double Player::jitter_allowance(double jitter_frames) const noexcept {
  return std::max(jitter_frames, reference_set_ ? allowance_floor_ : 0.0);
}

bool Player::lapse_allowance(double err, double jitter_frames, double elapsed_s, std::uint64_t now) noexcept {
  if (allowance_floor_ <= 0.0 || saturating_sub(now, reference_time_) < kInitialAllowanceMicros) return false;
  if (allowance_floor_ <= jitter_frames) {
    allowance_floor_ = 0.0;  // the measured jitter has taken over for good
    return false;
  }
  if (err < 0.0 || elapsed_s <= 0.0) return false;
  allowance_floor_ = std::max(allowance_floor_ - allowance_lapse_per_second_ * elapsed_s, 0.0);
  return true;
}

double Player::buffer_target(double allowance) const noexcept {
  return std::min(kMaxTargetFrames,
                  std::max(params_.minimum_margin, extra_latency_ + allowance + kTargetPaddingFrames));
}

void Player::resync(double need, double target) noexcept {
  resync_pending_ = false;
  const double keep_frames = std::ceil((need + target) / std::max(frame_frames(), kMinFramesPerStep));
  constexpr auto kMaxKeep = std::numeric_limits<std::uint32_t>::max();
  const auto keep =
      keep_frames >= static_cast<double>(kMaxKeep) ? kMaxKeep : static_cast<std::uint32_t>(keep_frames);
  const std::uint32_t new_base = highest_ - keep;
  if (signed_diff(new_base, base_) > 0) {
    counters_.skipped += new_base - base_;
    base_ = new_base;
  }
  // On from the first frame that did arrive: frames missing before it would be concealed as silence
  // right after the decoder reset, and the fade-in would pass in that silence instead of over the
  // audio.
  const JitterSlot& first = (*slots_)[base_ % kJitterSlots];
  if (!(first.valid && first.sequence == base_)) skip_to_next_held();
  decoded_.clear();
  resampler_.reset();
  opus_decoder_ctl(decoder_.get(), OPUS_RESET_STATE);
  playing_ = false;
  rate_ = 1.0;
}

void Player::start_playing() noexcept {
  playing_ = true;
  fade_gain_ = 0.0f;
  fade_target_ = 1.0f;
  consecutive_concealed_ = 0;
  invalidate_excess_windows();
}

double Player::in_flight_frames(std::uint64_t now) const noexcept {
  if (!reference_set_ || !in_order_valid_) return 0.0;
  const double m = window_minimum(now).value_or(0.0);
  const double elapsed_steps =
      (static_cast<double>(now) - static_cast<double>(reference_time_) - m) / frame_duration_us_;
  const double arrived_steps = signed_diff(in_order_last_, reference_sequence_) + 1.0;
  return (elapsed_steps - arrived_steps) * frame_frames();
}

double Player::playout_error(double buffered, double need, double allowance, std::uint64_t now) noexcept {
  const double excess = buffered - need + in_flight_frames(now) - allowance;
  const std::uint64_t w = now / kWindowMicros;
  note_in_window(excess_windows_, excess_index_, w, excess);

  const double margin = std::min(params_.minimum_margin + extra_latency_, kMaxTargetFrames);
  double smallest = margin;
  bool any = false;
  for (const auto& win : excess_windows_) {
    if (win.valid && win.key + kExcessWindowsBack >= w) {
      smallest = any ? std::min(smallest, win.minimum) : win.minimum;
      any = true;
    }
  }
  last_error_ = smallest - margin;
  return last_error_;
}

void Player::follow_rate(double err, double elapsed_s, bool integrate) noexcept {
  if (integrate && std::abs(err) < kDropErrorFrames) {  // else the integral holds still
    rate_integral_ = std::clamp(rate_integral_ + err / kStreamRateHz * kRateIntegralPerSecond * elapsed_s,
                                -kMaxRateIntegralFraction, kMaxRateIntegralFraction);
  }
  const double p = std::clamp(err / kStreamRateHz * kRateProportionalPerSecond + rate_integral_,
                              -kMaxRateOffsetFraction, kMaxRateOffsetFraction);
  rate_ += (1.0 + p - rate_) * std::min(kRateFollowPerSecond * elapsed_s, 1.0);
}

bool Player::decode_ahead(double span) noexcept {
  while (static_cast<double>(decoded_.count()) <
         std::floor(resampler_.position() + span) + kReadReachFrames) {
    if (!pull_frame()) return false;
  }
  return true;
}

void Player::correct_excess(double err, double span, std::uint64_t now) noexcept {
  if (err > kResyncErrorFrames && !resync_pending_) {
    resync_pending_ = true;  // carried out once the fade-out has finished
    fade_target_ = 0.0f;
  } else if (err > kDropErrorFrames && !resync_pending_ &&
             saturating_sub(now, last_drop_time_) >= kDropIntervalMicros) {
    drop_one_frame(span, now);
  }
}

void Player::drop_one_frame(double span, std::uint64_t now) noexcept {
  const std::size_t f = rounded_frame();
  if (f > kMaxPullFrames) return;  // no such frame length on the wire; the ring is not sized for it
  const auto h = static_cast<std::size_t>(std::max(std::floor(resampler_.position() + span), 0.0));
  while (decoded_.count() < h + f + kDropDecodeAheadFrames) {
    if (!pull_frame()) break;
  }
  if (decoded_.count() < h + f + kDropMinAheadFrames || decoded_.count() < f + kJoinFrames) return;

  // Equal-power crossfade from the frames after the passed ones into the frames one frame later.
  for (std::size_t j = 0; j < kCrossfadeFrames; ++j) {
    const double theta = (static_cast<double>(j) + 0.5) / kCrossfadeFrames * std::numbers::pi / 2;
    const auto fade_out = static_cast<float>(std::cos(theta));
    const auto fade_in = static_cast<float>(std::sin(theta));
    const float* from = decoded_.frame(kPassedFrames + j);
    float* to = decoded_.frame(kPassedFrames + f + j);
    for (std::size_t ch = 0; ch < kDecodedChannels; ++ch)
      to[ch] = from[ch] * fade_out + to[ch] * fade_in;
  }
  // The resampler's history and current frame move along with the join.
  for (std::size_t j = 0; j < kPassedFrames; ++j) {
    const float* from = decoded_.frame(j);
    float* to = decoded_.frame(f + j);
    to[0] = from[0];
    to[1] = from[1];
  }
  decoded_.consume(f);
  ++counters_.skipped;
  last_drop_time_ = now;
  invalidate_excess_windows();
}

void Player::mix_out(float* output, std::size_t n, std::size_t channels, float gain,
                     std::size_t produced) noexcept {
  const float* scratch = scratch_.get();
  const float target_gain = fade_target_;
  const auto add = [&](std::size_t j, float g) noexcept {
    const float l = j < produced ? scratch[kDecodedChannels * j] : 0.0f;
    const float r = j < produced ? scratch[kDecodedChannels * j + 1] : 0.0f;
    if (channels > 1) {
      output[j * channels] += l * g;
      output[j * channels + 1] += r * g;
    } else {
      output[j] += (l + r) * kMonoMixGain * g;
    }
  };
  // Frame by frame while the fade moves.
  std::size_t j = 0;
  for (; j < n && fade_gain_ != target_gain; ++j) {
    if (fade_gain_ < target_gain) {
      fade_gain_ = std::min(target_gain, fade_gain_ + kFadeStepPerFrame);
    } else if (fade_gain_ > target_gain) {
      fade_gain_ = std::max(target_gain, fade_gain_ - kFadeStepPerFrame);
    }
    add(j, gain * fade_gain_);
  }
  // Settled: one gain for the rest, and for the stereo frames produced a loop the compiler vectorises.
  const float g = gain * fade_gain_;
  if (channels == 2) {
    for (const std::size_t end = std::max(j, std::min(n, produced)); j < end; ++j) {
      output[2 * j] += scratch[2 * j] * g;
      output[2 * j + 1] += scratch[2 * j + 1] * g;
    }
  }
  for (; j < n; ++j)
    add(j, g);
}

double Player::fall_back_to_buffering() noexcept {
  playing_ = false;
  ran_dry_ = true;
  decoded_.clear();
  resampler_.reset();
  consecutive_concealed_ = 0;
  if (started_) skip_to_next_held();
  return pending_frames();
}

void Player::skip_to_next_held() noexcept {
  bool found = false;
  std::uint32_t next = 0;
  for (const auto& slot : *slots_) {
    if (!slot.valid) continue;
    const std::int32_t d = signed_diff(slot.sequence, base_);
    if (d >= 0 && (!found || d < signed_diff(next, base_))) {
      next = slot.sequence;
      found = true;
    }
  }
  if (found) {
    counters_.lost += next - base_;
    base_ = next;
  }
}

void Player::publish_levels(double level_frames, std::optional<double> jitter_us) noexcept {
  buffer_level_ms_ = static_cast<float>(level_frames / kStreamRateHz * kMillisPerSecond);
  jitter_ms_ = jitter_us ? static_cast<float>(*jitter_us / kMicrosPerMilli) : 0.0f;
}

void Player::invalidate_excess_windows() noexcept {
  for (auto& w : excess_windows_)
    w.valid = false;
}

}  // namespace varnik::akis::oynatici
