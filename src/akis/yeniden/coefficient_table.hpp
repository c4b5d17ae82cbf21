#pragma once
// The resampler's coefficients for one cutoff: 129 phases of 16 taps, a Blackman-windowed sinc each,
// normalised to unit gain. Every resampler with the same cutoff reads one shared table, so that
// sixteen players at one host rate keep one table in the cache rather than sixteen.

#include <array>
#include <cstddef>
#include <memory>

namespace varnik::akis::yeniden {

inline constexpr std::size_t kTaps = 16;
inline constexpr std::size_t kPhases = 128;
// An output at read position p reads the input frames floor(p) - kHistory .. floor(p) + kLookahead.
inline constexpr std::size_t kHistory = 7;                       // input frames kept before the read position
inline constexpr std::size_t kLookahead = kTaps - kHistory - 1;  // input frames read after it
inline constexpr double kMinCutoff = 0.1;
inline constexpr double kMaxCutoff = 0.99;

// Row p (0 .. kPhases) holds the taps for a read position p / kPhases past a whole frame; the last
// row is the first moved one frame on, so that every phase has a neighbour to interpolate towards.
using CoefficientTable = std::array<float, (kPhases + 1) * kTaps>;

// The cutoff a request stands for: clamped to [kMinCutoff, kMaxCutoff], NaN taken as kMaxCutoff.
// Any thread; pure.
double clamp_cutoff(double request) noexcept;

// The table for `cutoff` (clamped first), shared with every live holder of the same cutoff; built
// when none is alive. The tables are looked up under a lock, and only the live ones are remembered.
// Set-up threads (any number at once); allocates, and may throw std::bad_alloc.
std::shared_ptr<const CoefficientTable> shared_coefficient_table(double cutoff);

}  // namespace varnik::akis::yeniden
