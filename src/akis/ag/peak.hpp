#pragma once
// The meters' measure of a block: the largest magnitude among its samples.

#include <cstddef>

#include "akis/yeniden/vector_path.hpp"

namespace varnik::akis::ag {

// The largest magnitude among `n` samples: 0 for none, and a NaN counts as silence. Worked out with
// the integer maximum of `path` (AVX2 has one; SSE2 builds it from comparisons), the same result on
// every path. Any thread; never allocates.
float peak_of(const float* x, std::size_t n, yeniden::VectorPath path = yeniden::best_vector_path()) noexcept;

}  // namespace varnik::akis::ag
