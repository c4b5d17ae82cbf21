// What starting and releasing an instance costs the host's thread while the network does not
// answer: sixteen instances, each given three STUN servers that never answer (as on a network
// that drops UDP), started one after another (the first initialize starts the engine and the
// control server) and then released one after another, on this thread as a host would. Printed as
// "figure" lines, and as the largest of each against the budget a host can spare for it (50 ms):
// "ratio <name> <largest / 50 ms> goal 1".

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "akis/ag/discovery.hpp"
#include "akis/ag/stream_engine.hpp"
#include "log/debug_log.hpp"
#include "shell/varnik_vst.hpp"
#include "support/log_base.hpp"

namespace {

using namespace varnik;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kInstances = 16;
constexpr double kBudgetMs = 50.0;

const fs::path& log_base() {
  return bench::log_base("varnik-instance");
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void report(const char* what, std::vector<double> times) {
  std::sort(times.begin(), times.end());
  std::printf("figure %s: median %.2f ms, largest %.2f ms of %zu\n", what, times[times.size() / 2],
              times.back(), times.size());
  std::printf("ratio %s_largest_to_50ms %.3f goal 1\n", what, times.back() / kBudgetMs);
}

void BM_StartAndReleaseSixteenWithUnansweringStun(benchmark::State& state) {
  log_base();
  akis::ag::EngineSettings settings;
  settings.stun_servers = {{"127.0.0.1", 9}, {"127.0.0.2", 9}, {"127.0.0.3", 9}};
  for (auto _ : state) {
    std::vector<std::unique_ptr<shell::VarnikVst>> instances;
    std::vector<double> start, release;
    for (std::size_t i = 0; i < kInstances; ++i) {
      instances.push_back(std::make_unique<shell::VarnikVst>(
          [&] { return akis::ag::StreamEngine::start(log::debug_log().udp_sink(), settings); }));
      const auto t = Clock::now();
      instances.back()->initialize(48000.0f, 128);
      start.push_back(ms_since(t));
    }
    for (auto& instance : instances) {
      const auto t = Clock::now();
      instance.reset();
      release.push_back(ms_since(t));
    }
    report("instance_start_16_unanswering_stun", start);
    report("instance_release_16_unanswering_stun", release);
    // The discovery threads were still asking; they end on their own, and the module's unload
    // would wait for them here.
    const auto t = Clock::now();
    akis::ag::join_lingering_threads();
    std::printf("figure lingering_discovery_join: %.2f ms\n", ms_since(t));
  }
}
BENCHMARK(BM_StartAndReleaseSixteenWithUnansweringStun)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
