#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/ratio.hpp"

namespace varnik::bench {
namespace {

std::vector<RatioGoal>& goals() {
  static std::vector<RatioGoal> all;
  return all;
}

// The console table as usual, and each benchmark's CPU time per iteration kept by name: the median
// of its repetitions when it was repeated (--benchmark_repetitions), else its one run.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.error_occurred) continue;
      const std::string name = run.run_name.str();
      if (run.run_type == Run::RT_Iteration && !medians_.contains(name)) {
        cpu_ns_[name] = run.GetAdjustedCPUTime();
      } else if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        medians_.insert(name);
        cpu_ns_[name] = run.GetAdjustedCPUTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  const std::map<std::string, double>& cpu_times() const { return cpu_ns_; }

 private:
  std::map<std::string, double> cpu_ns_;
  std::set<std::string> medians_;  // names whose time is already the median of their repetitions
};

}  // namespace

bool add_ratio_goal(RatioGoal goal) {
  goals().push_back(std::move(goal));
  return true;
}

}  // namespace varnik::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  varnik::bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  // The console table may end in a colour reset without a newline: the ratio lines start on a line
  // of their own, so that they can be found by their first word.
  std::fflush(stdout);
  std::printf("\n");
  const auto& times = reporter.cpu_times();
  for (const auto& g : varnik::bench::goals()) {
    const auto b = times.find(g.baseline);
    if (b == times.end() || b->second <= 0) continue;  // filtered out of this run
    double slowest = -1;
    for (std::size_t at = 0; at <= g.measured.size();) {
      const std::size_t bar = std::min(g.measured.find('|', at), g.measured.size());
      const auto m = times.find(g.measured.substr(at, bar - at));
      if (m != times.end()) slowest = std::max(slowest, m->second);
      at = bar + 1;
    }
    if (slowest < 0) continue;
    std::printf("ratio %s %.3f goal %.2f\n", g.name.c_str(), slowest / b->second, g.limit);
  }
  return 0;
}
