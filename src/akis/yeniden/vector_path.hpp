#pragma once
// The instruction sets the resampler's stereo loop may use, chosen once at run time: AVX2 where the
// processor and the system support it, SSE2 on every other x86-64 processor, the plain loop
// elsewhere. Every path adds the same products in the same order, so all give the same output.

#include <cstdint>

namespace varnik::akis::yeniden {

enum class VectorPath : std::uint8_t { Plain, Sse2, Avx2 };

// The best path this build and this processor run. Any thread; never allocates (the processor is
// asked once).
VectorPath best_vector_path() noexcept;

// Whether `path` runs here: every path up to best_vector_path(). Any thread; never allocates.
bool vector_path_available(VectorPath path) noexcept;

// "plain", "sse2" or "avx2". Any thread; pure.
const char* vector_path_name(VectorPath path) noexcept;

}  // namespace varnik::akis::yeniden
