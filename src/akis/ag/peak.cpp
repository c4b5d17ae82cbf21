#include "akis/ag/peak.hpp"

#include <bit>
#include <cstdint>

namespace varnik::akis::ag {
namespace {

// Compared as integers, which the compiler vectorises where it cannot vectorise a float maximum: the
// bit patterns of magnitudes up to infinity order as their values do, and a NaN's lie above
// infinity's. Inlined into each instruction set's copy below.
[[gnu::always_inline]] inline float peak_loop(const float* x, std::size_t n) noexcept {
  constexpr std::int32_t kInfinity = 0x7f800000;
  std::int32_t m = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto b = static_cast<std::int32_t>(std::bit_cast<std::uint32_t>(x[i]) & 0x7fffffffu);
    const std::int32_t magnitude = b > kInfinity ? 0 : b;
    m = magnitude > m ? magnitude : m;
  }
  return std::bit_cast<float>(m);
}

float peak_baseline(const float* x, std::size_t n) noexcept {
  return peak_loop(x, n);
}

#if defined(__x86_64__) && defined(__GNUC__)  // as yeniden's vector loops
__attribute__((target("avx2"))) float peak_avx2(const float* x, std::size_t n) noexcept {
  return peak_loop(x, n);
}
#endif

}  // namespace

float peak_of(const float* x, std::size_t n, yeniden::VectorPath path) noexcept {
#if defined(__x86_64__) && defined(__GNUC__)
  if (path == yeniden::VectorPath::Avx2 && yeniden::vector_path_available(path)) return peak_avx2(x, n);
#endif
  return peak_baseline(x, n);
}

}  // namespace varnik::akis::ag
