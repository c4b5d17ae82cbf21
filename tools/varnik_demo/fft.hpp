#pragma once
// A small in-place complex FFT for power-of-two sizes (iterative radix-2), enough for the demo's
// cross-correlations. A plan holds the twiddle factors of one size and is then only read, so one
// plan may serve several threads at once.

#include <complex>
#include <cstddef>
#include <span>
#include <vector>

namespace varnik::demo {

class Fft {
 public:
  // Any thread; allocates the tables. Throws std::invalid_argument unless `size` is a power of two
  // (1 included).
  explicit Fft(std::size_t size);

  std::size_t size() const noexcept { return size_; }

  // X[k] = sum_n x[n] e^(-2 pi i k n / N), in place. Any thread; never allocates. Throws
  // std::invalid_argument when data.size() != size().
  void forward(std::span<std::complex<double>> data) const;

  // x[n] = (1/N) sum_k X[k] e^(+2 pi i k n / N), in place, so inverse(forward(x)) == x up to
  // rounding. Any thread; never allocates. Throws std::invalid_argument when data.size() != size().
  void inverse(std::span<std::complex<double>> data) const;

 private:
  void transform(std::span<std::complex<double>> data, bool inverse) const;

  std::size_t size_;
  // Per stage, so each butterfly pass reads its factors in order: for a pass over blocks of 2h,
  // twiddles_[h + j] = e^(-2 pi i j / 2h), j < h.
  std::vector<std::complex<double>> twiddles_;
};

}  // namespace varnik::demo
