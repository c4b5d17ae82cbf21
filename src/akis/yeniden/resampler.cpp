#include "akis/yeniden/resampler.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "common/audio_floors.hpp"

// The vector loops are built wherever best_vector_path() may choose them (see vector_path.cpp).
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define VARNIK_RESAMPLER_X86 1
#endif

namespace varnik::akis::yeniden {

Resampler::Resampler(double cutoff_request, VectorPath path)
    : cutoff_(clamp_cutoff(cutoff_request)),
      table_(shared_coefficient_table(cutoff_)),
      path_(vector_path_available(path) ? path : best_vector_path()) {}

namespace {

// The read position's fraction: the top bits pick the table phase, the rest weigh its neighbour.
constexpr unsigned kFractionBits = 32;
constexpr unsigned kPhaseBits = 7;
static_assert(std::size_t{1} << kPhaseBits == kPhases);
constexpr unsigned kWeightBits = kFractionBits - kPhaseBits;
constexpr std::uint32_t kWeightMask = (std::uint32_t{1} << kWeightBits) - 1;
constexpr float kWeightScale = 1.0f / static_cast<float>(std::uint32_t{1} << kWeightBits);

// Running sums per channel: tap k goes to sum k % 4, so a group of four taps is one vector operation
// and every output sums in the same order whichever way it is computed.
constexpr std::size_t kLanes = 4;
static_assert(kTaps % kLanes == 0);

std::size_t whole(std::uint64_t position) noexcept {
  return static_cast<std::size_t>(position >> kFractionBits);
}
std::uint32_t fraction(std::uint64_t position) noexcept {
  return static_cast<std::uint32_t>(position);
}
float weight(std::uint32_t f) noexcept {
  return static_cast<float>(f & kWeightMask) * kWeightScale;
}
// Coefficient k between phase row `lo` and the next row.
float interpolated(const float* lo, float w, std::size_t k) noexcept {
  return lo[k] + (lo[kTaps + k] - lo[k]) * w;
}
float lane_total(const std::array<float, kLanes>& acc) noexcept {
  return (acc[0] + acc[2]) + (acc[1] + acc[3]);
}

// How many of the positions p, p + step, p + 2 step, ... come before the whole position `limit`
// (p itself must).
std::size_t positions_before(std::uint64_t p, std::uint64_t step, std::size_t limit) noexcept {
  const std::uint64_t end = static_cast<std::uint64_t>(limit) << kFractionBits;
  return static_cast<std::size_t>((end - p - 1) / step + 1);
}

#if VARNIK_RESAMPLER_X86
// The stereo run on SSE2, which every x86-64 processor has; the compiler's own vectorisation of the
// portable loop spends twice the shuffles on it. Each group of four coefficients is interpolated in
// one register and spread to (c0 c0 c1 c1) and (c2 c2 c3 c3) against the interleaved frames, so each
// channel has the same four sums as the portable loop, added in the same order: the same output.
template <bool ConstantPhase>
void stereo_run_sse2(const float* table, const float* first_tap, std::uint64_t position, std::uint64_t step,
                     std::size_t frames, float* output) noexcept {
  const std::size_t first = whole(position);
  __m128 constant[kTaps / kLanes] = {};  // not std::array, whose argument would lose __m128's attributes
  if constexpr (ConstantPhase) {
    const float* lo = table + (fraction(position) >> kWeightBits) * kTaps;
    const __m128 w = _mm_set1_ps(weight(fraction(position)));
    for (std::size_t g = 0; g < kTaps / kLanes; ++g) {
      const __m128 l = _mm_loadu_ps(lo + kLanes * g);
      constant[g] = _mm_add_ps(l, _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(lo + kTaps + kLanes * g), l), w));
    }
  }
  for (std::size_t i = 0; i < frames; ++i, position += step) {
    const std::uint32_t f = fraction(position);
    const float* lo = table + (f >> kWeightBits) * kTaps;
    const __m128 w = _mm_set1_ps(weight(f));
    const float* x = first_tap + 2 * (whole(position) - first);
    __m128 even = _mm_setzero_ps();  // taps 4g and 4g + 1: L R L R
    __m128 odd = _mm_setzero_ps();   // taps 4g + 2 and 4g + 3
    for (std::size_t g = 0; g < kTaps / kLanes; ++g) {
      __m128 c;
      if constexpr (ConstantPhase) {
        c = constant[g];
      } else {
        const __m128 l = _mm_loadu_ps(lo + kLanes * g);
        c = _mm_add_ps(l, _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(lo + kTaps + kLanes * g), l), w));
      }
      even = _mm_add_ps(even, _mm_mul_ps(_mm_unpacklo_ps(c, c), _mm_loadu_ps(x + 2 * kLanes * g)));
      odd = _mm_add_ps(odd, _mm_mul_ps(_mm_unpackhi_ps(c, c), _mm_loadu_ps(x + 2 * kLanes * g + 4)));
    }
    const __m128 halves = _mm_add_ps(even, odd);
    _mm_storel_pi(reinterpret_cast<__m64*>(output + 2 * i),
                  _mm_add_ps(halves, _mm_movehl_ps(halves, halves)));
  }
}

// The same run on AVX2, for processors that have it: eight coefficients are interpolated at once,
// and one register holds a whole group of four taps of both channels, its lower half the SSE2 loop's
// even sums and its upper half the odd ones. The same operations on the same values in the same
// order: the same output. No fused multiply-add, which would round differently; and every value
// stays in a register, so that no 32-byte spill meets a stack that is only 16-byte aligned (as on
// Windows).
// Eight coefficients from `at` on, between phase row `lo` and the next, at weight w. Always inlined:
// a 256-bit argument would go through memory on Windows.
__attribute__((target("avx2"), always_inline)) inline __m256 interpolated_avx2(const float* lo, __m256 w,
                                                                               std::size_t at) noexcept {
  const __m256 l = _mm256_loadu_ps(lo + at);
  return _mm256_add_ps(l, _mm256_mul_ps(_mm256_sub_ps(_mm256_loadu_ps(lo + kTaps + at), l), w));
}

template <bool ConstantPhase>
__attribute__((target("avx2"))) void stereo_run_avx2(const float* table, const float* first_tap,
                                                     std::uint64_t position, std::uint64_t step,
                                                     std::size_t frames, float* output) noexcept {
  constexpr std::size_t kWide = 8;  // coefficients per register
  const std::size_t first = whole(position);
  const __m256i spread_low = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
  const __m256i spread_high = _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7);
  __m256 head = _mm256_setzero_ps();  // taps 0 .. 7
  __m256 tail = _mm256_setzero_ps();  // taps 8 .. 15
  if constexpr (ConstantPhase) {
    const float* lo = table + (fraction(position) >> kWeightBits) * kTaps;
    const __m256 w = _mm256_set1_ps(weight(fraction(position)));
    head = interpolated_avx2(lo, w, 0);
    tail = interpolated_avx2(lo, w, kWide);
  }
  for (std::size_t i = 0; i < frames; ++i, position += step) {
    if constexpr (!ConstantPhase) {
      const std::uint32_t f = fraction(position);
      const float* lo = table + (f >> kWeightBits) * kTaps;
      const __m256 w = _mm256_set1_ps(weight(f));
      head = interpolated_avx2(lo, w, 0);
      tail = interpolated_avx2(lo, w, kWide);
    }
    const float* x = first_tap + 2 * (whole(position) - first);
    __m256 sums = _mm256_setzero_ps();
    sums = _mm256_add_ps(sums, _mm256_mul_ps(_mm256_permutevar8x32_ps(head, spread_low), _mm256_loadu_ps(x)));
    sums = _mm256_add_ps(
        sums, _mm256_mul_ps(_mm256_permutevar8x32_ps(head, spread_high), _mm256_loadu_ps(x + 2 * kLanes)));
    sums = _mm256_add_ps(
        sums, _mm256_mul_ps(_mm256_permutevar8x32_ps(tail, spread_low), _mm256_loadu_ps(x + 4 * kLanes)));
    sums = _mm256_add_ps(
        sums, _mm256_mul_ps(_mm256_permutevar8x32_ps(tail, spread_high), _mm256_loadu_ps(x + 6 * kLanes)));
    const __m128 halves = _mm_add_ps(_mm256_castps256_ps128(sums), _mm256_extractf128_ps(sums, 1));
    _mm_storel_pi(reinterpret_cast<__m64*>(output + 2 * i),
                  _mm_add_ps(halves, _mm_movehl_ps(halves, halves)));
  }
}
#endif

}  // namespace

template <std::size_t Channels, bool ConstantPhase>
void Resampler::run(const float* first_tap, std::uint64_t position, std::uint64_t step, std::size_t frames,
                    float* output) const noexcept {
#if VARNIK_RESAMPLER_X86
  if constexpr (Channels == 2) {
    if (path_ == VectorPath::Avx2) {
      stereo_run_avx2<ConstantPhase>(table_->data(), first_tap, position, step, frames, output);
      return;
    }
    if (path_ == VectorPath::Sse2) {
      stereo_run_sse2<ConstantPhase>(table_->data(), first_tap, position, step, frames, output);
      return;
    }
  }
#endif
  const std::size_t first = whole(position);
  // At a whole step (one; two from 96 kHz) the phase never moves: its coefficients once for the run.
  std::array<float, kTaps> constant{};
  if constexpr (ConstantPhase) {
    const float* lo = &(*table_)[(fraction(position) >> kWeightBits) * kTaps];
    const float w = weight(fraction(position));
    for (std::size_t k = 0; k < kTaps; ++k)
      constant[k] = interpolated(lo, w, k);
  }
  for (std::size_t i = 0; i < frames; ++i, position += step) {
    const std::uint32_t f = fraction(position);
    const float* lo = &(*table_)[(f >> kWeightBits) * kTaps];
    const float w = weight(f);
    const float* x = first_tap + Channels * (whole(position) - first);
    std::array<std::array<float, kLanes>, Channels> acc{};
    for (std::size_t k = 0; k < kTaps; k += kLanes) {
      for (std::size_t t = 0; t < kLanes; ++t) {
        const float c = ConstantPhase ? constant[k + t] : interpolated(lo, w, k + t);
        for (std::size_t ch = 0; ch < Channels; ++ch)
          acc[ch][t] += c * x[Channels * (k + t) + ch];
      }
    }
    for (std::size_t ch = 0; ch < Channels; ++ch)
      output[Channels * i + ch] = lane_total(acc[ch]);
  }
}

void Resampler::one(const halka::RingBuffer& input, std::size_t base, std::uint32_t f,
                    float* output) const noexcept {
  const float* lo = &(*table_)[(f >> kWeightBits) * kTaps];
  const float w = weight(f);
  std::array<float, kTaps> coeff;
  for (std::size_t k = 0; k < kTaps; ++k)
    coeff[k] = interpolated(lo, w, k);
  for (std::size_t ch = 0; ch < input.channels(); ++ch) {
    std::array<float, kLanes> acc{};
    for (std::size_t k = 0; k < kTaps; ++k)
      acc[k % kLanes] += coeff[k] * input.frame(base + k)[ch];
    output[ch] = lane_total(acc);
  }
}

std::size_t Resampler::process(halka::RingBuffer& input, double step, float* output,
                               std::size_t output_capacity) noexcept {
  if (!(step > 0.0 && step <= kMaxStep)) return 0;  // also refuses NaN
  // Rounded down, so that a caller that works out from position() and the step how far the next
  // outputs read never finds them reading further.
  const std::uint64_t fixed_step =
      std::max<std::uint64_t>(static_cast<std::uint64_t>(step * static_cast<double>(kFixedOne)), 1);
  const std::size_t channels = input.channels();
  const std::size_t frames_wanted = output_capacity / channels;
  const std::size_t held = input.count();
  std::size_t i = 0;
  while (i < frames_wanted) {
    // Never below kHistory: only whole frames before the history are ever consumed.
    const std::size_t g = whole(position_);
    if (held < g + kLookahead + 1) break;  // the taps read frames g - 7 .. g + 8
    const std::size_t base = g - kHistory;
    const std::size_t contiguous = input.contiguous_from(base);
    float* out = output + i * channels;
    if (contiguous < kTaps || channels > 2) {
      // The taps cross the end of storage (or the layout is an unusual one): one output the long way.
      one(input, base, fraction(position_), out);
      position_ += fixed_step;
      ++i;
      continue;
    }
    // Every further output whose taps end before both the end of the input and the end of storage.
    const std::size_t limit = std::min(held, base + contiguous) - kTaps + kHistory + 1;
    const std::size_t n = std::min(frames_wanted - i, positions_before(position_, fixed_step, limit));
    const float* first_tap = input.frame(base);
    const bool constant_phase = fraction(fixed_step) == 0;
    if (channels == 2) {
      constant_phase ? run<2, true>(first_tap, position_, fixed_step, n, out)
                     : run<2, false>(first_tap, position_, fixed_step, n, out);
    } else {
      constant_phase ? run<1, true>(first_tap, position_, fixed_step, n, out)
                     : run<1, false>(first_tap, position_, fixed_step, n, out);
    }
    position_ += n * fixed_step;
    i += n;
  }

  const std::size_t e = std::min(whole(position_) - kHistory, input.count());
  input.consume(e);
  position_ -= e * kFixedOne;
  return i;
}

double capture_cutoff(double host_rate) noexcept {
  return 0.9 * std::min(48000.0 / host_rate, 1.0);
}

double playback_cutoff(double host_rate) noexcept {
  return 0.9 * std::min(std::max(host_rate, static_cast<double>(common::kMinSampleRateHz)) / 48000.0, 1.0);
}

}  // namespace varnik::akis::yeniden
