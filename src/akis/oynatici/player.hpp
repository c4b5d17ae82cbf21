#pragma once
// One peer's playback: a jitter buffer of 64 frames indexed by sequence number, Opus decoding with
// packet-loss concealment into a 48 kHz ring, arrival statistics that measure the network jitter,
// and the playout control that keeps just enough audio buffered: a playback speed within ±0.3 %
// (through the resampler, which also converts to the host rate), single-frame drops with a
// crossfade, resynchronisation, and fade-out/fade-in around underruns.
//
// Everything runs on the host's audio thread; nothing allocates after construction. Times are
// microseconds of the stream engine's clock, amounts are frames at 48 kHz unless named otherwise.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "akis/halka/ring_buffer.hpp"
#include "akis/oynatici/latency_mode.hpp"
#include "akis/oynatici/opus_decoder.hpp"
#include "akis/yeniden/resampler.hpp"
#include "common/bytes.hpp"

namespace varnik::akis::oynatici {

inline constexpr std::size_t kJitterSlots = 64;
inline constexpr std::size_t kMaxPayload = 700;
inline constexpr std::size_t kDeviationWindows = 12;
inline constexpr std::size_t kExcessWindows = 4;
inline constexpr std::uint64_t kWindowMicros = 250'000;
inline constexpr std::size_t kMaxConcealedInARow = 8;

struct PlayerCounters {
  std::uint64_t received = 0;   // every on_packet
  std::uint64_t lost = 0;       // missing while a later frame had arrived, or skipped over
  std::uint64_t restored = 0;   // filled in from the next frame's redundant copy
  std::uint64_t concealed = 0;  // made up by the decoder
  std::uint64_t late = 0;       // arrived after its turn
  std::uint64_t underruns = 0;  // needed while nothing newer had arrived
  std::uint64_t skipped = 0;    // dropped or skipped by the playout control
  std::uint64_t spikes = 0;     // arrivals classed as delay spikes
  std::uint64_t stalled = 0;    // arrivals held up by a stall of this host, not measured
};

// Extremes of a measure over one 250 ms window of time.
struct TimeWindow {
  std::uint64_t key = 0;  // time / 250000
  double minimum = 0;
  double maximum = 0;
  bool valid = false;
};

class Player {
 public:
  // Set-up thread; allocates everything the player will ever use.
  Player(OpusDecoderPtr decoder, std::uint32_t host_rate, std::size_t max_block);

  // One received frame, in queue order. `redundant` is empty when the packet carried none.
  // `uncompressed`: `primary` holds frame length × channels 16-bit little-endian samples instead of
  // an Opus frame (a missing one is then concealed by repeating the last with a fade). A stream that
  // changes between the two, or its frame length, starts afresh. Audio thread; never allocates.
  void on_packet(std::uint32_t sequence, std::uint16_t frame_length, common::Bytes primary,
                 common::Bytes redundant, std::uint64_t arrival_us, bool uncompressed = false) noexcept;

  // This host stalled (a block started late): arrivals stamped up to `until_us` were held up here, not
  // on the network, so they are not measured as jitter, and an underrun in a render up to then does
  // not raise the extra latency. Audio thread; never allocates.
  void note_host_stall(std::uint64_t until_us) noexcept;

  // Loads the buffering parameters of `mode` (see latency_mode_code) when it changed. Audio thread;
  // never allocates.
  void apply_latency_mode(std::uint8_t mode) noexcept;

  // Adds the peer's audio for one host block, times `gain` and the fade, into `output`
  // (interleaved, `samples` long, `channels` per frame; one channel gets the mean of both). Audio
  // thread; never allocates.
  void render(float* output, std::size_t samples, std::size_t channels, float gain,
              std::uint64_t now_us) noexcept;

  // Decodes (or conceals) the frame numbered base into the decoded ring. False when not started or
  // after 8 concealed frames in a row. Audio thread; never allocates.
  bool pull_frame() noexcept;

  // Arrival deviation extremes over the last 3 s of windows, and their spread, in microseconds.
  // Audio thread; never allocate.
  std::optional<double> window_minimum(std::uint64_t t) const noexcept;
  std::optional<double> window_maximum(std::uint64_t t) const noexcept;
  std::optional<double> jitter(std::uint64_t t) const noexcept;

  // Counters, and the buffer level and jitter as render last published them. Audio thread; never
  // allocate.
  const PlayerCounters& counters() const noexcept { return counters_; }
  float buffer_level_ms() const noexcept { return buffer_level_ms_; }
  float jitter_ms() const noexcept { return jitter_ms_; }

  // Diagnostics. Audio thread; never allocate.
  bool started() const noexcept { return started_; }
  bool playing() const noexcept { return playing_; }
  std::uint32_t base() const noexcept { return base_; }
  std::uint32_t highest() const noexcept { return highest_; }
  double extra_latency() const noexcept { return extra_latency_; }
  double rate() const noexcept { return rate_; }
  float fade_gain() const noexcept { return fade_gain_; }
  std::uint8_t latency_mode() const noexcept { return mode_code_; }
  // Whether the last frame received was uncompressed.
  bool uncompressed() const noexcept { return last_uncompressed_; }
  std::size_t decoded_frames() const noexcept { return decoded_.count(); }
  std::size_t decoded_capacity() const noexcept { return decoded_.capacity(); }
  // Frame k of the decoded ring from its oldest, stereo (k below decoded_frames()).
  const float* decoded_frame(std::size_t k) const noexcept { return decoded_.frame(k); }
  // Decoded frames pushed out of the ring unread to make room; stays 0 (the ring is sized for the
  // most the player decodes ahead).
  std::size_t decoded_overflow_frames() const noexcept { return decoded_overflow_frames_; }
  // The last error of the rate rule (frames buffered beyond the margin), for tests and tuning.
  double last_error() const noexcept { return last_error_; }

 private:
  struct JitterSlot {
    std::uint32_t sequence = 0;
    std::array<std::uint8_t, kMaxPayload> payload{};
    std::uint16_t frame_length = 0;
    std::uint16_t payload_length = 0;
    bool uncompressed = false;
    bool valid = false;
  };
  // Notes an arrival. Returns the sequence number the stream restarts from when this arrival
  // confirmed a restart of the arrival schedule: the stream resumed after the buffer ran dry, far
  // off the old schedule and at its normal pace (a pause or a path change), not as a burst.
  std::optional<std::uint32_t> record_arrival(std::uint32_t s, std::uint64_t t) noexcept;
  void restart_stream() noexcept;
  // Forgets what the arrivals so far measured: deviation windows, order and spike run.
  void forget_arrivals() noexcept;
  void store(std::uint32_t sequence, std::uint16_t frame_length, common::Bytes payload) noexcept;
  // Uncompressed frames: the slot's samples into `pcm` (stereo), or the last frame again with the
  // fade of the missing frame's place in its run. At most `room_frames`; return the frames written.
  std::size_t unpack_pcm(const JitterSlot& slot, float* pcm, std::size_t room_frames) noexcept;
  std::size_t conceal_pcm(float* pcm, std::size_t room_frames) const noexcept;
  void invalidate_excess_windows() noexcept;

  // The steps of render, on the audio thread; none allocates.
  // Renders up to max_chunk_ frames: the playout control, then resampling and the fade.
  void render_chunk(float* output, std::size_t n, std::size_t channels, float gain,
                    std::uint64_t now) noexcept;
  // Seconds since the previous chunk (0 for the first); decays the extra latency over them.
  double advance_clock(std::uint64_t now) noexcept;
  // The jitter the target and the excess allow for: the measured one, early in a restarted schedule
  // at least the old schedule's, which then lapses.
  double jitter_allowance(double jitter_frames) const noexcept;
  // Lowers the restart's allowance floor after the first second, unless the stream is short; true
  // when it fell (the rate rule's integral then holds still).
  bool lapse_allowance(double err, double jitter_frames, double elapsed_s, std::uint64_t now) noexcept;
  // Frames to hold beyond what a chunk needs before playback (re)starts.
  double buffer_target(double allowance) const noexcept;
  // Skips ahead so that need + target frames stay pending, and empties the decoding path.
  void resync(double need, double target) noexcept;
  // Starts playback with a fade-in.
  void start_playing() noexcept;
  // Frames that should have arrived on the best schedule seen but are still in flight.
  double in_flight_frames(std::uint64_t now) const noexcept;
  // Notes this chunk's excess over the jitter allowance and returns the rate rule's error: the recent
  // smallest less the margin.
  double playout_error(double buffered, double need, double allowance, std::uint64_t now) noexcept;
  // The rate rule: moves rate_ towards its proportional-integral target (with the integral held
  // unless `integrate`).
  void follow_rate(double err, double elapsed_s, bool integrate) noexcept;
  // Decodes or conceals until the chunk's last output has its input; false when pulling gave up.
  bool decode_ahead(double span) noexcept;
  // Drops a frame or starts a resync when far too much is buffered.
  void correct_excess(double err, double span, std::uint64_t now) noexcept;
  // Removes one sequence step of audio just after the resampler's position, crossfading the join.
  void drop_one_frame(double span, std::uint64_t now) noexcept;
  // Adds the `produced` resampled frames in scratch_ to `output`, times gain and the fade.
  void mix_out(float* output, std::size_t n, std::size_t channels, float gain, std::size_t produced) noexcept;
  // After an underrun: back to buffering from the next frame held; returns the frames pending.
  double fall_back_to_buffering() noexcept;
  // Moves base to the nearest frame held at or after it, counting those skipped as lost.
  void skip_to_next_held() noexcept;
  // Updates the buffer level and jitter read by buffer_level_ms and jitter_ms.
  void publish_levels(double level_frames, std::optional<double> jitter_us) noexcept;
  double frame_frames() const noexcept;        // one sequence step in 48 kHz frames (may be fractional)
  std::size_t rounded_frame() const noexcept;  // the same, rounded to whole frames
  double pending_frames() const noexcept;  // P: frames waiting in the jitter buffer, missing ones included
  double ring_frames() const noexcept;     // decoded frames the resampler has not yet reached

  // Jitter buffer and decoding.
  OpusDecoderPtr decoder_;
  std::unique_ptr<std::array<JitterSlot, kJitterSlots>> slots_;
  bool started_ = false;
  std::uint32_t base_ = 0;
  std::uint32_t highest_ = 0;
  halka::RingBuffer decoded_;
  std::size_t decoded_overflow_frames_ = 0;
  bool in_loss_ = false;
  std::uint32_t consecutive_concealed_ = 0;

  // Arrival statistics.
  double frame_duration_us_ = 5000.0;
  std::uint16_t last_frame_length_ = 0;  // of the last packet
  bool last_uncompressed_ = false;       // the same
  // The last uncompressed frame played (stereo), for concealment; 0 frames after a restart.
  std::array<float, kMaxPayload> last_pcm_{};
  std::size_t last_pcm_frames_ = 0;
  bool reference_set_ = false;
  std::uint32_t reference_sequence_ = 0;
  std::uint64_t reference_time_ = 0;
  bool spike_active_ = false;
  std::uint64_t last_spike_time_ = 0;
  std::array<TimeWindow, kDeviationWindows> deviation_windows_{};
  std::size_t deviation_index_ = 0;
  bool in_order_valid_ = false;
  std::uint32_t in_order_last_ = 0;
  bool host_stall_valid_ = false;
  std::uint64_t host_stall_until_ = 0;
  bool ran_dry_ = false;  // an underrun emptied the buffer and no packet has arrived since
  // The first arrival after running dry, far off the schedule, while the arrivals after it show
  // whether the stream resumed at its pace (a restart) or delivered a backlog (a burst).
  bool restart_pending_ = false;
  std::uint32_t restart_sequence_ = 0;
  std::uint64_t restart_time_ = 0;

  // Latency mode.
  std::uint8_t mode_code_ = 0;
  LatencyParams params_ = latency_params(0);
  double extra_latency_ = 0.0;
  double allowance_floor_ = 0.0;  // after a restart, the old schedule's jitter while it lapses
  double allowance_lapse_per_second_ = 0.0;

  PlayerCounters counters_;

  // Playout control.
  bool playing_ = false;
  bool resync_pending_ = false;
  float fade_gain_ = 0.0f;
  float fade_target_ = 0.0f;
  double rate_ = 1.0;
  double rate_integral_ = 0.0;
  bool last_render_valid_ = false;
  std::uint64_t last_render_time_ = 0;
  std::uint64_t last_drop_time_ = 0;
  std::array<TimeWindow, kExcessWindows> excess_windows_{};
  std::size_t excess_index_ = 0;
  double host_rate_;
  yeniden::Resampler resampler_;
  std::size_t max_chunk_;
  // The resampler's output for a chunk; before that, a frame decoded where the ring has no room for
  // it in one piece.
  std::unique_ptr<float[]> scratch_;
  float buffer_level_ms_ = 0.0f;
  float jitter_ms_ = 0.0f;
  double last_error_ = 0.0;
};

}  // namespace varnik::akis::oynatici
