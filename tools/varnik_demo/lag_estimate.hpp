#pragma once
// One-way latency from recordings: how far a received signal trails the reference it came from,
// window by window, with a confidence for each window.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace varnik::demo {

// One window: received [start, start + window), in seconds from the start of the recordings.
struct LagWindow {
  double start_seconds;
  std::int64_t lag_frames;
  double confidence;
};

struct LagTrack {
  std::vector<LagWindow> windows;  // every window that was measured, in order
  std::size_t confident = 0;       // windows whose confidence reached kConfidenceThreshold
  // Over confident windows only; nullopt when none. The median of an even count is the mean of
  // the middle two; p95 is the nearest-rank 95th percentile.
  std::optional<double> median_ms, min_ms, max_ms, p95_ms;
};

// received[t] ~ reference[t - lag] (+ unrelated signal); mono signals at one sample clock.
// Measures the lag in consecutive windows of `window_seconds` of the received signal, skipping the
// first `skip_seconds`, searching lags 0 .. `max_lag_seconds`. The window at t correlates
// received [t, t + W) with reference [t - max lag, t + W); reference frames before the start
// count as silence. Windows run while both signals last, so mismatched lengths just give fewer
// windows, and inputs shorter than skip + window give an empty track; so do a zero rate, a window
// under 1 ms and non-finite arguments (a negative skip or max lag counts as 0).
//
// Each window is measured by a whitened cross-correlation (a generalised cross-correlation with a
// partial phase transform): the cross-spectrum X of the received window and the reference stretch
// is divided by |X|^0.6 before the inverse transform, so every frequency counts mostly by its
// phase. Tonal music then still gives one sharp peak at the lag, however the channel coloured it
// (codec, concealment, low-pass), while the little magnitude that is kept lets the strong
// frequencies outvote noise where the music is quiet. Both stretches get 20 ms raised-cosine ends
// so that their edges do not correlate with each other. The lag is the highest point of the
// correlation over 0 .. max lag, to the nearest frame.
//
// Any thread; allocates (about 2.5 MB for 1 s windows at 48 kHz). A minute at 48 kHz takes about
// 0.2 s.
LagTrack track_lag(std::span<const float> reference, std::span<const float> received,
                   std::uint32_t sample_rate, double skip_seconds = 2.0, double window_seconds = 1.0,
                   double max_lag_seconds = 0.3);

// A window's confidence is how far its peak stands above the best competing lag, in units of the
// correlation's noise floor: (peak - runner-up) / RMS, the runner-up and the RMS taken over the
// whole circular correlation except +-1 ms around the peak. Peak over RMS alone would not do: two
// unrelated tunes correlate as a scatter of small spikes, one per pair of note onsets, and in so
// sparse a correlation the highest spike stands 10 to 20 RMS above the floor; but the runner-up
// is then about as high. Over some hundreds of windows of unrelated tunes or of noise the
// confidence stayed below 2.3; with the reference in the received signal it came out at 8 to 60,
// even with the receiver's own tune mixed in at equal level and white noise 20 dB down, a 2 kHz
// low-pass, or every tenth 5 ms block lost; 5 ms Opus frames at 64 kbit/s with a fifth of them
// lost still gave 10. A window straddling a step in the delay shows two peaks and mostly falls
// short, as does one whose true lag lies beyond max lag. A window whose received part or
// reference stretch is silent (RMS below -120 dBFS) is not correlated at all: lag 0, confidence 0.
inline constexpr double kConfidenceThreshold = 5.0;

// (L + R) / 2 of interleaved stereo; a trailing odd sample is dropped. Any thread; allocates the
// result.
std::vector<float> mono(std::span<const float> stereo);

// The peer's part of an instance's output, as mono: ((out L - in L) + (out R - in R)) / 2, over
// the frames both have. Computed in double and rounded once: when the output holds input + peer
// without rounding, the result equals mono(peer) exactly. Any thread; allocates the result.
std::vector<float> peer_part(std::span<const float> output_stereo, std::span<const float> own_input_stereo);

}  // namespace varnik::demo
