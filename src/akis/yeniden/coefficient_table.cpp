#include "akis/yeniden/coefficient_table.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>
#include <utility>
#include <vector>

namespace varnik::akis::yeniden {
namespace {

void fill(CoefficientTable& table, double c) noexcept {
  using std::numbers::pi;
  for (std::size_t p = 0; p <= kPhases; ++p) {
    const double f = static_cast<double>(p) / kPhases;
    std::array<double, kTaps> h{};
    double sum = 0.0;
    for (std::size_t k = 0; k < kTaps; ++k) {
      const double t = static_cast<double>(k) - static_cast<double>(kHistory) - f;
      const double x = t / 8.0;
      const double w = std::abs(x) < 1.0
                           ? 0.42 - 0.5 * std::cos(pi * (x + 1.0)) + 0.08 * std::cos(2.0 * pi * (x + 1.0))
                           : 0.0;
      const double s = std::abs(c * t) < 1e-9 ? 1.0 : std::sin(pi * c * t) / (pi * c * t);
      h[k] = w * s * c;
      sum += h[k];
    }
    for (std::size_t k = 0; k < kTaps; ++k)
      table[p * kTaps + k] = static_cast<float>(h[k] / sum);
  }
}

// The tables alive, by cutoff. Entries whose table has gone are dropped at each lookup, so the list
// is never longer than the number of distinct cutoffs in use plus those freed since the last one.
struct Registry {
  std::mutex lock;
  std::vector<std::pair<double, std::weak_ptr<const CoefficientTable>>> tables;
};

Registry& registry() {
  static auto* r = new Registry;  // never destroyed: resamplers may outlive static destruction
  return *r;
}

}  // namespace

double clamp_cutoff(double request) noexcept {
  return std::clamp(std::isnan(request) ? kMaxCutoff : request, kMinCutoff, kMaxCutoff);
}

std::shared_ptr<const CoefficientTable> shared_coefficient_table(double cutoff) {
  const double c = clamp_cutoff(cutoff);
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  std::erase_if(r.tables, [](const auto& entry) { return entry.second.expired(); });
  for (const auto& [key, weak] : r.tables) {
    if (key == c) {
      if (auto table = weak.lock()) return table;
    }
  }
  auto table = std::make_shared<CoefficientTable>();
  fill(*table, c);
  r.tables.emplace_back(c, table);
  return table;
}

}  // namespace varnik::akis::yeniden
