/*
 * Turns a simulated call into delay figures by FFT cross-correlation of output against source
 * signal. measure_codec_delay_frames supplies the codec offset that callers pass in through
 * DelayOptions, so it has to run first. measure_playout_delay then slides a window over the
 * receiver's output, asks find_lag which captured samples it holds, and maps the match to a frame
 * and that frame's arrival. The network helpers read the same frame list and channel records, so
 * the oracle and the measured delays share one zero point, the smallest network delay.
 */
#include "support/playout_delay.hpp"

#include <opus.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <variant>

#include "akis/oynatici/opus_decoder.hpp"
#include "akis/wire/plaintext.hpp"

namespace varnik::test {
namespace {

using Complex = std::complex<double>;

// In-place radix-2 FFT; `inverse` without the 1/n scaling.
void fft(std::vector<Complex>& a, bool inverse) {
  const std::size_t n = a.size();
  // Bit-reversal permutation: j is i with its bits mirrored, advanced by a carry that runs from
  // the top bit down. With n = 8, i = 1 swaps with j = 4. The size must be a power of two.
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1;
    for (; j & bit; bit >>= 1)
      j ^= bit;
    j ^= bit;
    // Swapping only when i < j handles each pair once; a second swap would undo the first.
    if (i < j) std::swap(a[i], a[j]);
  }
  for (std::size_t len = 2; len <= n; len <<= 1) {
    const double angle = 2 * std::numbers::pi / static_cast<double>(len) * (inverse ? 1 : -1);
    const Complex w_len(std::cos(angle), std::sin(angle));
    for (std::size_t i = 0; i < n; i += len) {
      Complex w(1);
      for (std::size_t k = 0; k < len / 2; ++k) {
        const Complex u = a[i + k];
        const Complex v = a[i + k + len / 2] * w;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
        w *= w_len;
      }
    }
  }
}

double mono(const StereoSample& s) noexcept {
  return 0.5 * (static_cast<double>(s.left) + static_cast<double>(s.right));
}

}  // namespace

CorrelationPeak find_lag(std::span<const double> x, std::span<const double> y) {
  if (y.empty() || y.size() > x.size()) return {};
  std::size_t n = 1;
  // No padding beyond x is needed although the product gives a circular correlation: the lags read
  // below keep lag + y.size() within x, so none of them wraps around. For 5056 samples n becomes
  // 8192.
  while (n < x.size())
    n <<= 1;
  std::vector<Complex> fx(n), fy(n);
  std::copy(x.begin(), x.end(), fx.begin());
  std::copy(y.begin(), y.end(), fy.begin());
  fft(fx, false);
  fft(fy, false);
  for (std::size_t i = 0; i < n; ++i)
    fx[i] *= std::conj(fy[i]);
  fft(fx, true);

  // Energy of every y-long stretch of x, for the normalisation.
  std::vector<double> prefix(x.size() + 1, 0.0);
  for (std::size_t i = 0; i < x.size(); ++i)
    prefix[i + 1] = prefix[i] + x[i] * x[i];
  double energy_y = 0;
  for (const double v : y)
    energy_y += v * v;

  CorrelationPeak best;
  double best_value = -std::numeric_limits<double>::infinity();
  for (std::size_t lag = 0; lag + y.size() <= x.size(); ++lag) {
    const double c = fx[lag].real() / static_cast<double>(n);
    // The raw product picks the lag, not the normalised value, and the strict comparison keeps the
    // smallest lag on a tie.
    if (c > best_value) {
      best_value = c;
      best.lag = lag;
    }
  }
  const double energy_x = prefix[best.lag + y.size()] - prefix[best.lag];
  // A stretch of pure zeros has no energy, so it reports 0 instead of dividing by zero.
  best.normalized = energy_x > 0 && energy_y > 0 ? best_value / std::sqrt(energy_x * energy_y) : 0.0;
  return best;
}

double measure_codec_delay_frames() {
  constexpr std::size_t kFrames = 400;  // two seconds
  SimSender sender({.signal = smooth_noise_signal(99, 0.25f)});
  std::vector<SimPacket> packets;
  sender.advance_to(std::uint64_t{kFrames} * 5000, packets);

  auto decoder = akis::oynatici::create_opus_decoder();
  if (!decoder.ok()) throw std::runtime_error(decoder.error());
  std::vector<float> decoded(2 * kSimFrameLength);
  std::vector<double> output;
  // One decoder takes the packets in order, because Opus carries state from frame to frame.
  for (const SimPacket& p : packets) {
    const auto parsed = akis::wire::parse_plaintext(p.plaintext);
    const auto& audio = std::get<akis::wire::AudioPlaintext>(parsed);
    const int n = opus_decode_float(decoder.value().get(), audio.primary.data(),
                                    static_cast<opus_int32>(audio.primary.size()), decoded.data(),
                                    static_cast<int>(kSimFrameLength), 0);
    // opus_decode_float returns frames per channel, or a negative error code, for which nothing is
    // appended.
    for (int i = 0; i < n; ++i)
      output.push_back(
          0.5 * (decoded[2 * static_cast<std::size_t>(i)] + decoded[2 * static_cast<std::size_t>(i) + 1]));
  }
  // Match a stretch from the middle against the signal up to 20 ms earlier.
  constexpr std::size_t kAt = 96'000 / 2, kWindow = 4096, kSearch = 960;
  std::vector<double> x(kWindow + kSearch);
  for (std::size_t i = 0; i < x.size(); ++i)
    x[i] = mono(sender.signal()(kAt - kSearch + i));
  const auto peak = find_lag(x, std::span<const double>(output).subspan(kAt, kWindow));
  if (peak.normalized < 0.5) throw std::runtime_error("codec loopback did not match its input");
  // x starts kSearch samples before the output stretch, so a lag of 960 means no delay and a lag
  // of 660 means 300 frames.
  return static_cast<double>(kSearch - peak.lag);
}

double frame_available_us(const NetworkSim& sim, std::uint32_t sequence) noexcept {
  double best = -1;
  if (const auto a = sim.channel().first_arrival(sequence)) best = static_cast<double>(*a);
  if (sim.sender().config().redundancy) {
    if (const auto a = sim.channel().first_arrival(sequence + 1)) {
      if (best < 0 || static_cast<double>(*a) < best) best = static_cast<double>(*a);
    }
  }
  return best;
}

double smallest_network_delay_us(const NetworkSim& sim) noexcept {
  double smallest = std::numeric_limits<double>::infinity();
  const auto& frames = sim.sender().frames();
  for (std::uint32_t s = 0; s < frames.size(); ++s) {
    const double available = frame_available_us(sim, s);
    if (available >= 0) smallest = std::min(smallest, available - static_cast<double>(frames[s].send_us));
  }
  // Still infinite when no frame arrived; 0 keeps the callers' subtractions finite.
  return std::isfinite(smallest) ? smallest : 0.0;
}

double oracle_delay_us(const NetworkSim& sim, double q) {
  const double smallest = smallest_network_delay_us(sim);
  std::vector<double> waits;
  const auto& frames = sim.sender().frames();
  for (std::uint32_t s = 0; s < frames.size(); ++s) {
    const double available = frame_available_us(sim, s);
    if (available >= 0) waits.push_back(available - static_cast<double>(frames[s].send_us) - smallest);
  }
  return quantile(std::move(waits), q);
}

std::vector<DelaySample> measure_playout_delay(const NetworkSim& sim, const DelayOptions& options) {
  std::vector<DelaySample> samples;
  const SimReceiver& rx = sim.receiver();
  const SimSender& tx = sim.sender();
  const std::size_t channels = rx.config().channels;
  if (rx.config().host_rate != 48000 || rx.output().empty()) return samples;

  const std::size_t total = rx.output().size() / channels;
  const std::size_t w = options.window;
  const double factor = tx.config().clock_factor;
  // The longest delay as a count of signal samples: 500,000 µs at 48,000 Hz and a clock factor of
  // 1 is 24,000.
  const double search = options.max_delay_us * 1e-6 * kSenderRate * factor;
  const double smallest = smallest_network_delay_us(sim);
  std::vector<double> y(w);
  std::vector<double> x;
  // A hop of 0 would never advance, hence the minimum of 1.
  for (std::size_t j0 = 0; j0 + w <= total; j0 += std::max<std::size_t>(options.hop, 1)) {
    const double t0 = rx.output_frame_time_us(j0);
    if (t0 < static_cast<double>(options.from_us)) continue;
    // Signal index captured at t0 − max delay, and the stretch up to the window's end.
    const double first =
        (t0 - options.max_delay_us - static_cast<double>(tx.config().start_us)) * 1e-6 * kSenderRate * factor;
    // The search would begin before the signal's first sample, and a negative value must not reach
    // the unsigned cast.
    if (first < 0) continue;
    const auto i_lo = static_cast<std::uint64_t>(first);
    // The extra sample makes up for the fraction cut off when i_lo was truncated.
    x.resize(w + static_cast<std::size_t>(search) + 1);
    for (std::size_t i = 0; i < x.size(); ++i)
      x[i] = mono(tx.signal()(i_lo + i));
    bool silent = true;
    for (std::size_t n = 0; n < w; ++n) {
      const float* f = &rx.output()[(j0 + n) * channels];
      y[n] = channels == 1 ? f[0] : 0.5 * (static_cast<double>(f[0]) + static_cast<double>(f[1]));
      silent = silent && y[n] == 0.0;
    }
    if (silent) continue;
    const CorrelationPeak peak = find_lag(x, y);
    if (peak.normalized < options.min_correlation) continue;

    // The window's middle plays captured sample i_mid; it sits at decoded position p + codec delay.
    const std::uint64_t i_mid = i_lo + peak.lag + w / 2;
    const auto pushed = tx.pushed_of_signal_index(i_mid);
    if (!pushed) continue;
    const auto decoded =
        static_cast<std::uint64_t>(static_cast<double>(*pushed) + options.codec_delay_frames);
    const std::size_t frame_length = tx.sent_frame_length();
    // The quotient names the frame and the remainder the position inside it: pushed position
    // 119,048 plus a codec delay of 300 gives 119,348, which with 240-sample frames is frame 497,
    // offset 68.
    const auto sequence = static_cast<std::uint32_t>(decoded / frame_length);
    if (sequence >= tx.frames().size()) continue;
    const double available = frame_available_us(sim, sequence);
    if (available < 0) continue;
    // Playout time of the frame's first sample.
    const double t_mid = rx.output_frame_time_us(j0 + w / 2);
    const double frame_start = t_mid - static_cast<double>(decoded % frame_length) / kSenderRate * 1e6;
    DelaySample d;
    d.output_time_us = t_mid;
    d.end_to_end_us = t_mid - tx.capture_time_us(static_cast<double>(i_mid));
    d.playout_us = frame_start - available;
    // Exceeds playout_us by the frame's own network delay above the smallest one, which makes it
    // comparable with oracle_delay_us.
    d.after_earliest_us = frame_start - (static_cast<double>(tx.frames()[sequence].send_us) + smallest);
    d.correlation = peak.normalized;
    samples.push_back(d);
  }
  return samples;
}

double quantile(std::vector<double> values, double q) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const double rank = std::ceil(std::clamp(q, 0.0, 1.0) * static_cast<double>(values.size()));
  // Ranks count from 1: q = 0.95 over 10 values gives ceil(9.5) = 10, index 9. q = 0 gives rank 0,
  // which maps to the smallest value.
  const std::size_t index = rank < 1 ? 0 : static_cast<std::size_t>(rank) - 1;
  return values[std::min(index, values.size() - 1)];
}

}  // namespace varnik::test
