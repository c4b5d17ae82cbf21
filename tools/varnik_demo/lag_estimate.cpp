#include "varnik_demo/lag_estimate.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>

#include "varnik_demo/fft.hpp"

namespace varnik::demo {
namespace {

using Complex = std::complex<double>;

// -120 dBFS: below this a stretch is treated as silence.
constexpr double kSilentRms = 1e-6;

// Each frequency of the cross-spectrum X is weighted by |X|^-kWhitening before the inverse
// transform. 1 would be the full phase transform; less keeps some say for the strong frequencies,
// which holds up better against noise where the music is quiet. Of 0.5 .. 1, 0.6 kept related and
// unrelated windows furthest apart.
constexpr double kWhitening = 0.6;

// Raised-cosine ramps at both ends of both stretches, so that their edges do not correlate with
// each other (a hard edge is broadband, and the whitening would make the most of it).
constexpr double kRampSeconds = 0.02;

// Lags this close to the peak belong to it: a band-limited or slowly drifting peak is a few
// frames wide.
constexpr double kPeakHalfWidthSeconds = 0.001;

// 1 over an n-frame stretch, except for raised-cosine ramps of `ramp` frames at both ends.
std::vector<double> make_taper(std::size_t n, std::size_t ramp) {
  std::vector<double> taper(n, 1.0);
  ramp = std::min(ramp, n / 2);
  for (std::size_t i = 0; i < ramp; ++i) {
    const double value =
        0.5 - 0.5 * std::cos(std::numbers::pi * (static_cast<double>(i) + 0.5) / static_cast<double>(ramp));
    taper[i] = value;
    taper[n - 1 - i] = value;
  }
  return taper;
}

// Confident lags in milliseconds, summarised.
void summarise(LagTrack& track, double rate) {
  std::vector<double> lags;
  for (const auto& window : track.windows)
    if (window.confidence >= kConfidenceThreshold) lags.push_back(static_cast<double>(window.lag_frames));
  track.confident = lags.size();
  if (lags.empty()) return;
  std::sort(lags.begin(), lags.end());
  const std::size_t n = lags.size();
  const auto to_ms = [rate](double frames) { return frames * 1000.0 / rate; };
  track.median_ms = to_ms((lags[(n - 1) / 2] + lags[n / 2]) / 2.0);
  track.min_ms = to_ms(lags.front());
  track.max_ms = to_ms(lags.back());
  const auto rank = static_cast<std::size_t>(std::ceil(0.95 * static_cast<double>(n)));
  track.p95_ms = to_ms(lags[std::max<std::size_t>(rank, 1) - 1]);
}

}  // namespace

LagTrack track_lag(std::span<const float> reference, std::span<const float> received,
                   std::uint32_t sample_rate, double skip_seconds, double window_seconds,
                   double max_lag_seconds) {
  LagTrack track;
  if (sample_rate == 0 || !std::isfinite(skip_seconds) || !std::isfinite(window_seconds) ||
      !std::isfinite(max_lag_seconds))
    return track;
  const double rate = sample_rate;
  const std::size_t length = std::min(reference.size(), received.size());
  const double length_seconds = static_cast<double>(length) / rate;
  if (window_seconds < 0.001 || window_seconds > length_seconds) return track;
  const auto window = static_cast<std::size_t>(std::llround(window_seconds * rate));
  const auto skip =
      static_cast<std::size_t>(std::llround(std::clamp(skip_seconds, 0.0, length_seconds) * rate));
  const auto max_lag =
      static_cast<std::size_t>(std::llround(std::clamp(max_lag_seconds, 0.0, length_seconds) * rate));
  if (window == 0 || skip > length || window > length - skip) return track;

  // The received window goes in the real part, the reference stretch (max lag longer) in the
  // imaginary part: one forward transform gives both spectra. A size of at least window + max lag
  // keeps the circular correlation free of wrap-around over the lags searched.
  const Fft fft(std::bit_ceil(window + max_lag));
  const std::size_t size = fft.size();
  std::vector<Complex> signals(size), cross(size);
  const auto ramp = static_cast<std::size_t>(kRampSeconds * rate);
  const std::vector<double> received_taper = make_taper(window, ramp);
  const std::vector<double> reference_taper = make_taper(window + max_lag, ramp);
  const auto half_width = static_cast<std::size_t>(std::ceil(kPeakHalfWidthSeconds * rate));

  for (std::size_t start = skip; window <= length - start; start += window) {
    LagWindow result{static_cast<double>(start) / rate, 0, 0.0};

    double received_energy = 0.0, reference_energy = 0.0;
    std::fill(signals.begin(), signals.end(), Complex(0.0, 0.0));
    for (std::size_t i = 0; i < window; ++i) {
      const auto a = static_cast<double>(received[start + i]);
      received_energy += a * a;
      signals[i].real(a * received_taper[i]);
    }
    // reference[start - max_lag + i]; silent before the start of the recording.
    for (std::size_t i = max_lag > start ? max_lag - start : 0; i < window + max_lag; ++i) {
      const auto b = static_cast<double>(reference[start + i - max_lag]);
      reference_energy += b * b;
      signals[i].imag(b * reference_taper[i]);
    }
    const double silent_energy = kSilentRms * kSilentRms;
    if (received_energy < silent_energy * static_cast<double>(window) ||
        reference_energy < silent_energy * static_cast<double>(window + max_lag)) {
      track.windows.push_back(result);
      continue;
    }

    fft.forward(signals);
    for (std::size_t k = 0; k < size; ++k) {
      // Received spectrum A and reference spectrum B from the packed transform Z:
      // A = (Z[k] + conj Z[-k]) / 2, B = (Z[k] - conj Z[-k]) / 2i. Then X = B conj(A), whitened.
      const Complex z = signals[k];
      const Complex mirror = std::conj(signals[(size - k) & (size - 1)]);
      const Complex a = (z + mirror) * 0.5;
      const Complex difference = z - mirror;
      const Complex b(0.5 * difference.imag(), -0.5 * difference.real());
      const double re = b.real() * a.real() + b.imag() * a.imag();
      const double im = b.imag() * a.real() - b.real() * a.imag();
      const double power = re * re + im * im;
      const double weight = power > 0.0 ? std::pow(power, -kWhitening / 2.0) : 0.0;
      cross[k] = {re * weight, im * weight};
    }
    fft.inverse(cross);

    // cross[k] = sum_n a[n] b[n + k]: the reference lines up at k = max_lag - lag.
    std::size_t best = 0;
    for (std::size_t k = 1; k <= max_lag; ++k)
      if (cross[k].real() > cross[best].real()) best = k;
    const double peak = cross[best].real();

    // The rest of the (circular) correlation, the peak's own lobe left out: its RMS, and its
    // highest point, which would be the answer if the peak were not there.
    double rest_energy = 0.0, runner_up = -std::numeric_limits<double>::infinity();
    std::size_t rest_count = 0;
    for (std::size_t k = 0; k < size; ++k) {
      const std::size_t distance = std::min((k - best) & (size - 1), (best - k) & (size - 1));
      if (distance <= half_width) continue;
      const double value = cross[k].real();
      rest_energy += value * value;
      runner_up = std::max(runner_up, value);
      ++rest_count;
    }
    const double rest_rms = rest_count > 0 ? std::sqrt(rest_energy / static_cast<double>(rest_count)) : 0.0;

    result.lag_frames = static_cast<std::int64_t>(max_lag - best);
    if (rest_rms > 0.0) result.confidence = std::max(0.0, (peak - runner_up) / rest_rms);
    track.windows.push_back(result);
  }

  summarise(track, rate);
  return track;
}

std::vector<float> mono(std::span<const float> stereo) {
  std::vector<float> out(stereo.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<float>(
        (static_cast<double>(stereo[2 * i]) + static_cast<double>(stereo[2 * i + 1])) * 0.5);
  return out;
}

std::vector<float> peer_part(std::span<const float> output_stereo, std::span<const float> own_input_stereo) {
  std::vector<float> out(std::min(output_stereo.size(), own_input_stereo.size()) / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double left =
        static_cast<double>(output_stereo[2 * i]) - static_cast<double>(own_input_stereo[2 * i]);
    const double right =
        static_cast<double>(output_stereo[2 * i + 1]) - static_cast<double>(own_input_stereo[2 * i + 1]);
    out[i] = static_cast<float>((left + right) * 0.5);
  }
  return out;
}

}  // namespace varnik::demo
