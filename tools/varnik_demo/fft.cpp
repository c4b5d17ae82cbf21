/*
 * Computes discrete Fourier transforms in place from factors worked out once per size. Both
 * directions share one routine, which reorders the data and then merges blocks of doubling length;
 * the inverse wraps that same work in conjugations and a scaling.
 */
#include "varnik_demo/fft.hpp"

#include <bit>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <utility>

namespace varnik::demo {

Fft::Fft(std::size_t size) : size_(size) {
  // Zero has no bit set and is refused too.
  if (!std::has_single_bit(size)) throw std::invalid_argument("Fft: size is not a power of two");
  twiddles_.resize(size);
  // Stages sit back to back: half 1 fills slot 1, half 2 slots 2 to 3, half 4 slots 4 to 7. Slot 0
  // stays unused.
  for (std::size_t half = 1; half < size; half <<= 1) {
    for (std::size_t j = 0; j < half; ++j) {
      const double angle = -std::numbers::pi * static_cast<double>(j) / static_cast<double>(half);
      twiddles_[half + j] = {std::cos(angle), std::sin(angle)};
    }
  }
}

void Fft::forward(std::span<std::complex<double>> data) const {
  transform(data, false);
}

void Fft::inverse(std::span<std::complex<double>> data) const {
  transform(data, true);
}

void Fft::transform(std::span<std::complex<double>> data, bool inverse) const {
  if (data.size() != size_) throw std::invalid_argument("Fft: data size differs from the plan's");
  const std::size_t n = size_;
  // The inverse is conj(forward(conj(x))) / N.
  if (inverse)
    for (auto& x : data)
      x = std::conj(x);

  // Bit-reversed order first, then butterflies over blocks of growing size.
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    // Adds one to `j` from the top bit down, carrying towards the low bits, so `j` is `i` with its
    // bits reversed. For n = 8 it runs 4, 2, 6, 1, 5, 3, 7.
    std::size_t bit = n >> 1;
    for (; (j & bit) != 0; bit >>= 1)
      j ^= bit;
    j |= bit;
    // Swapping only when i < j handles each pair once; a second swap would undo the first.
    if (i < j) std::swap(data[i], data[j]);
  }

  // Plain doubles: std::complex's operator* guards against infinities through a library call, and
  // only finite values come through here.
  auto* values = reinterpret_cast<double*>(data.data());
  const auto* factors = reinterpret_cast<const double*>(twiddles_.data());
  for (std::size_t half = 1; half < n; half <<= 1) {
    for (std::size_t block = 0; block < n; block += 2 * half) {
      double* even = values + 2 * block;
      double* odd = even + 2 * half;
      const double* w = factors + 2 * half;
      for (std::size_t j = 0; j < half; ++j) {
        const double wr = w[2 * j], wi = w[2 * j + 1];
        const double or_ = odd[2 * j], oi = odd[2 * j + 1];
        const double tr = or_ * wr - oi * wi, ti = or_ * wi + oi * wr;
        // Copied first, because the next two lines overwrite them.
        const double er = even[2 * j], ei = even[2 * j + 1];
        even[2 * j] = er + tr;
        even[2 * j + 1] = ei + ti;
        odd[2 * j] = er - tr;
        odd[2 * j + 1] = ei - ti;
      }
    }
  }

  if (inverse) {
    const double scale = 1.0 / static_cast<double>(n);
    for (auto& x : data)
      x = std::conj(x) * scale;
  }
}

}  // namespace varnik::demo
