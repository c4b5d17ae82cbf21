#pragma once
// Generated tunes for the demo's two instances: a plucked pentatonic melody over a slow bass line.
// Each note opens with a short, quiet noise tick, so the tune is broadband at every onset and its
// cross-correlation with a delayed copy of itself has one sharp peak.

#include <cstdint>
#include <vector>

namespace varnik::demo {

// round(seconds * sample_rate) frames of interleaved stereo (L, R, L, R, ...), |sample| <= 0.5
// (peaks are near 0.3; a soft limiter above 0.4 is only a safeguard). A new melody note starts
// every 0.13 to 0.24 s and rings on under the next ones, so the tune never falls silent.
//
// The seed picks the key, the mode (major or minor pentatonic), the register, the tempo, the
// timbre and every note, and gives each pitch partials of its own phases, so two seeds give
// unrelated tunes even where they play the same pitch. The same seed and rate always give the
// same samples, and a shorter tune is the start of a longer one. Empty when the rate is 0 or
// `seconds` is not a positive number.
//
// Any thread; allocates the result (230 MB for 10 minutes at 48 kHz) and some working space.
// The synthesis of 10 minutes takes about 0.1 s in an optimised build; the first touch of a
// freshly allocated result can cost more than that.
std::vector<float> make_tune(std::uint32_t sample_rate, double seconds, std::uint32_t seed);

}  // namespace varnik::demo
