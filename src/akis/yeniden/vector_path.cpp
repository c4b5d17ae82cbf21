#include "akis/yeniden/vector_path.hpp"

namespace varnik::akis::yeniden {
namespace {

VectorPath detect() noexcept {
#if defined(__x86_64__) && defined(__GNUC__)  // as the vector loops in resampler.cpp
  // Also checks that the system saves the 256-bit registers across a context switch.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? VectorPath::Avx2 : VectorPath::Sse2;
#else
  return VectorPath::Plain;
#endif
}

}  // namespace

VectorPath best_vector_path() noexcept {
  static const VectorPath best = detect();
  return best;
}

bool vector_path_available(VectorPath path) noexcept {
  return static_cast<std::uint8_t>(path) <= static_cast<std::uint8_t>(best_vector_path());
}

const char* vector_path_name(VectorPath path) noexcept {
  switch (path) {
    case VectorPath::Sse2:
      return "sse2";
    case VectorPath::Avx2:
      return "avx2";
    case VectorPath::Plain:
      break;
  }
  return "plain";
}

}  // namespace varnik::akis::yeniden
