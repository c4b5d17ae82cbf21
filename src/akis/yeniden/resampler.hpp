#pragma once
// Polyphase windowed-sinc resampler between the host's rate and the network's 48 kHz: 16 taps, 128
// sub-sample phases with linear interpolation between neighbours, a Blackman window, and a cutoff
// relative to the input rate. It reads straight from a RingBuffer and keeps its fractional read
// position between calls, so the step may change from call to call (the player steers its buffer
// level that way). The read position is fixed point with 32 fractional bits: the top 7 pick the
// table phase, the other 25 the interpolation weight.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "akis/halka/ring_buffer.hpp"
#include "akis/yeniden/coefficient_table.hpp"
#include "akis/yeniden/vector_path.hpp"

namespace varnik::akis::yeniden {

// A fresh resampler stands right after the history it needs, so its first output reads real input.
inline constexpr double kStartPosition = static_cast<double>(kHistory);
inline constexpr double kMaxStep =
    64.0;  // far beyond any rate pair; larger or non-positive steps produce nothing

class Resampler {
 public:
  // Takes the coefficient table for `cutoff_request` (clamped to [0.1, 0.99]), a fraction of the
  // input's Nyquist frequency: the one other resamplers of that cutoff share, else a new one. Stereo
  // runs on `path` (the best one here when it does not run here; tests ask for the others). Set-up
  // thread; allocates when the table is new.
  explicit Resampler(double cutoff_request, VectorPath path = best_vector_path());

  // Produces up to output_capacity / channels frames at `step` input frames per output frame from
  // `input`, which loses the frames consumed (all but the last kHistory before the new position). Returns
  // the frames written; fewer when the input runs short. The step is taken to 32 fractional bits,
  // rounded down, so the position never passes position() + n * step after n outputs. Audio thread;
  // never allocates.
  std::size_t process(halka::RingBuffer& input, double step, float* output,
                      std::size_t output_capacity) noexcept;

  // Back to the start position, for a player that emptied its input ring. Audio thread; never
  // allocates.
  void reset() noexcept { position_ = kFixedStart; }

  // The read position, in input frames from the oldest frame held (exact: a whole part and 32
  // fractional bits). After process with a step below kTaps it lies in [kHistory, kHistory + 1). Any
  // thread that owns the resampler; never allocates.
  double position() const noexcept { return static_cast<double>(position_) / static_cast<double>(kFixedOne); }
  // Any thread that owns the resampler; never allocates.
  double cutoff() const noexcept { return cutoff_; }
  VectorPath vector_path() const noexcept { return path_; }

  // Coefficient k of phase p (p up to 128 inclusive), for tests. Any thread that owns the resampler;
  // never allocates.
  float coefficient(std::size_t p, std::size_t k) const noexcept { return (*table_)[p * kTaps + k]; }
  // The table itself, shared by every resampler of the same cutoff. Any thread that owns the
  // resampler; never allocates.
  const CoefficientTable& table() const noexcept { return *table_; }

 private:
  static constexpr std::uint64_t kFixedOne = std::uint64_t{1} << 32;
  static constexpr std::uint64_t kFixedStart = kHistory * kFixedOne;

  // Outputs from read positions `position`, `position` + step, ... (`frames` of them) whose taps
  // all lie in storage from `first_tap` on (the oldest tap of the first output) without a wrap.
  template <std::size_t Channels, bool ConstantPhase>
  void run(const float* first_tap, std::uint64_t position, std::uint64_t step, std::size_t frames,
           float* output) const noexcept;
  // One output from the taps at input frames base .. base + 15, wherever they lie in the ring.
  void one(const halka::RingBuffer& input, std::size_t base, std::uint32_t fraction,
           float* output) const noexcept;

  double cutoff_;
  std::uint64_t position_ = kFixedStart;
  std::shared_ptr<const CoefficientTable> table_;
  VectorPath path_;
};

// The cutoff requests the two directions use: 90 % of the lower Nyquist frequency. Any thread; pure.
double capture_cutoff(double host_rate) noexcept;
double playback_cutoff(double host_rate) noexcept;

}  // namespace varnik::akis::yeniden
