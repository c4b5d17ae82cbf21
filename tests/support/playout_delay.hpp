#pragma once
// How long received audio waits before it is heard, measured from the outside: the receiver's
// output is matched against the sender's signal by windowed cross-correlation, which says which
// captured sample each output window plays and when. Subtracting the codec's constant delay
// (measured once on a loopback without any player) gives the decoded frame being played; that
// frame's arrival time, known to the channel, gives its playout delay. Also the oracle: the
// smallest fixed buffer that would have played a given share of the frames on time.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "support/network_sim.hpp"

namespace varnik::test {

struct CorrelationPeak {
  std::size_t lag = 0;      // y[n] best matches x[lag + n]
  double normalized = 0.0;  // correlation coefficient at that lag (uncentred), -1 … 1
};

// The lag in [0, x.size() − y.size()] that maximises Σ y[n]·x[lag + n] (FFT; y no longer than x).
CorrelationPeak find_lag(std::span<const double> x, std::span<const double> y);

// The codec's constant delay in 48 kHz frames: decoded sample j reproduces captured sample j − delay.
// Encodes noise with FrameSender and decodes it with a bare decoder.
double measure_codec_delay_frames();

struct DelayOptions {
  double codec_delay_frames = 0;  // from measure_codec_delay_frames
  std::size_t window = 4096;      // output frames per correlation window
  std::size_t hop = 4096;         // output frames from one window's start to the next
  double max_delay_us = 500'000;  // capture-to-playout delays searched: 0 … this
  double min_correlation = 0.5;   // weaker matches (silence, concealment, fades, joins) are skipped
  std::uint64_t from_us = 0;      // ignore output played before this time
};

struct DelaySample {
  double output_time_us = 0;     // middle of the output window
  double end_to_end_us = 0;      // capture of the sample played there to its playout
  double playout_us = 0;         // first arrival of its frame (or of the redundant copy) to playout
  double after_earliest_us = 0;  // the frame's earliest possible arrival to playout
  double correlation = 0;
};

// One sample per output window that matched the sender's signal. The receiver must run at 48 kHz
// and keep its output; otherwise the result is empty.
std::vector<DelaySample> measure_playout_delay(const NetworkSim& sim, const DelayOptions& options);

// When frame `sequence` could first be decoded: its own first arrival or that of the next frame
// carrying it as redundancy (when the sender sends redundancy). Negative when never.
double frame_available_us(const NetworkSim& sim, std::uint32_t sequence) noexcept;

// The smallest network delay (send to availability) of any frame sent, µs.
double smallest_network_delay_us(const NetworkSim& sim) noexcept;

// The quantile `q` of (network delay − smallest network delay) over the frames that became
// available: the smallest fixed buffer after the earliest possible arrival that plays that share
// of them on time.
double oracle_delay_us(const NetworkSim& sim, double q);

// The quantile `q` (0 … 1) of `values`, by nearest rank; 0 when empty.
double quantile(std::vector<double> values, double q);

}  // namespace varnik::test
