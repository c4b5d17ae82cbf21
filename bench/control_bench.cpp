// The control server with eight pages connected, both taps on, at 48 kHz for 30 seconds: the CPU the
// server's process spends, and the delay a tap sample sees from the ring write on the audio side to
// its arrival at a client. The server and its audio side run in a child process so that the
// clients' own work is not counted. Figures only; there is no library call to compare with.
//
// Each stereo frame written carries its write time (microseconds on the monotonic clock, modulo
// 2^24, exact in a 32-bit float) in both channels; a client subtracts it from its receive time.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "instance/control_handles.hpp"
#include "platform/clock.hpp"
#include "support/ws/garbage_clients.hpp"
#include "support/ws/ws_client.hpp"
#include "ws_streamer/control_server.hpp"

namespace {

using namespace varnik;
using namespace std::chrono_literals;

constexpr int kClients = 8;
constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kBlock = 128;
constexpr double kSeconds = 30.0;
constexpr std::uint32_t kWrap = 1u << 24;

std::uint32_t stamp() {
  return static_cast<std::uint32_t>(platform::monotonic_micros()) % kWrap;
}

// Child: server plus an audio thread writing both taps at the host pace. Reports its port through
// `pipe_fd`, runs for `seconds`, then prints its CPU time in ms to the pipe.
[[noreturn]] void serve(int pipe_fd, double seconds) {
  instance::ControlHandles h;
  auto input = std::make_shared<instance::TapRing>(kRate);
  auto output = std::make_shared<instance::TapRing>(kRate);
  h.input_tap_slot->consumer = input;
  h.input_tap_slot->sample_rate = kRate;
  h.output_tap_slot->consumer = output;
  h.output_tap_slot->sample_rate = kRate;
  const auto server = ws_streamer::start_control_server(h);
  const std::uint16_t port = server ? server->port() : 0;
  (void)!::write(pipe_fd, &port, sizeof port);
  rusage before{};
  ::getrusage(RUSAGE_SELF, &before);
  std::vector<float> block(2 * kBlock);
  const auto period = std::chrono::nanoseconds(1'000'000'000LL * kBlock / kRate);
  auto next = std::chrono::steady_clock::now();
  const auto end =
      next + std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
  while (next < end) {
    const float t = static_cast<float>(stamp());
    std::fill(block.begin(), block.end(), t);
    input->try_write(block.data(), block.size());
    output->try_write(block.data(), block.size());
    next += period;
    std::this_thread::sleep_until(next);
  }
  rusage after{};
  ::getrusage(RUSAGE_SELF, &after);
  const auto ms = [](const rusage& r) {
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000.0 +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1000.0;
  };
  const double cpu_ms = ms(after) - ms(before);
  (void)!::write(pipe_fd, &cpu_ms, sizeof cpu_ms);
  ::_exit(0);
}

void BM_ControlServerEightClientsBothTaps(benchmark::State& state) {
  for (auto _ : state) {
    int fds[2];
    if (::pipe(fds) != 0) {
      state.SkipWithError("pipe");
      return;
    }
    const pid_t child = ::fork();
    if (child == 0) serve(fds[1], kSeconds);
    std::uint16_t port = 0;
    (void)!::read(fds[0], &port, sizeof port);

    std::vector<std::vector<std::uint32_t>> delays(kClients);
    std::vector<std::thread> clients;
    std::atomic<int> connected{0};
    for (int c = 0; c < kClients; ++c) {
      clients.emplace_back([&, c] {
        auto ws = test::WsClient::connect(port);
        if (!ws) return;
        ++connected;
        ws->send_text(R"({"type":"pcm","acik":true})");
        ws->send_text(R"({"type":"esler_pcm","acik":true})");
        for (;;) {
          const auto m = ws->read(2000ms);
          if (!m) return;  // the server's process has ended
          if (!m->binary || m->bytes.size() < 12) continue;
          const std::uint32_t now = stamp();
          const auto v = m->floats();
          for (std::size_t i = 1; i < v.size(); i += 2) {
            delays[static_cast<std::size_t>(c)].push_back((now + kWrap - static_cast<std::uint32_t>(v[i])) %
                                                          kWrap);
          }
        }
      });
    }
    double cpu_ms = 0;
    (void)!::read(fds[0], &cpu_ms, sizeof cpu_ms);
    int status = 0;
    ::waitpid(child, &status, 0);
    for (auto& t : clients)
      t.join();
    ::close(fds[0]);
    ::close(fds[1]);

    std::vector<std::uint32_t> all;
    for (auto& d : delays)
      all.insert(all.end(), d.begin(), d.end());
    if (all.empty() || connected.load() != kClients) {
      state.SkipWithError("no tap samples arrived");
      return;
    }
    std::sort(all.begin(), all.end());
    state.counters["clients"] = connected.load();
    state.counters["server_cpu_pct"] = cpu_ms / (kSeconds * 1000.0) * 100.0;
    state.counters["tap_delay_median_ms"] = all[all.size() / 2] / 1000.0;
    state.counters["tap_delay_p99_ms"] = all[all.size() * 99 / 100] / 1000.0;
    state.counters["samples_received"] = static_cast<double>(all.size());
    std::printf(
        "control server, %d clients, both taps, 48 kHz, %.0f s: CPU %.1f %% of one core; tap delay median "
        "%.2f ms, p99 %.2f ms\n",
        kClients, kSeconds, cpu_ms / (kSeconds * 10.0), all[all.size() / 2] / 1000.0,
        all[all.size() * 99 / 100] / 1000.0);
  }
}
BENCHMARK(BM_ControlServerEightClientsBothTaps)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// A field of /proc/PID/status in kilobytes, or -1.
long status_kb(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

// The same server with two pages on both taps, then 10 s of garbage from many local clients: how far
// the server process's peak memory rises above its memory with the two pages alone.
void BM_ControlServerUnderGarbage(benchmark::State& state) {
  constexpr double kGarbageSeconds = 10.0;
  constexpr double kGarbageGrowthGoalMb = 32.0;
  for (auto _ : state) {
    int fds[2];
    if (::pipe(fds) != 0) {
      state.SkipWithError("pipe");
      return;
    }
    const pid_t child = ::fork();
    if (child == 0) serve(fds[1], kGarbageSeconds + 4.0);
    std::uint16_t port = 0;
    (void)!::read(fds[0], &port, sizeof port);

    std::atomic<bool> garbage_on{false};
    std::atomic<int> frames_during[2] = {0, 0};
    std::vector<std::thread> pages;
    for (int c = 0; c < 2; ++c) {
      pages.emplace_back([&, c] {
        auto ws = test::WsClient::connect(port);
        if (!ws) return;
        ws->send_text(R"({"type":"pcm","acik":true})");
        ws->send_text(R"({"type":"esler_pcm","acik":true})");
        while (const auto m = ws->read(2000ms)) {
          if (garbage_on.load()) ++frames_during[c];
        }
      });
    }
    std::this_thread::sleep_for(2s);
    const long settled = status_kb(child, "VmRSS");
    test::GarbageClients::Counts counts;
    {
      test::GarbageClients garbage(port, 50);
      garbage_on = true;
      std::this_thread::sleep_for(std::chrono::duration<double>(kGarbageSeconds));
      counts = garbage.counts();
    }
    const long peak = status_kb(child, "VmHWM");
    garbage_on = false;
    double cpu_ms = 0;
    (void)!::read(fds[0], &cpu_ms, sizeof cpu_ms);
    int status = 0;
    ::waitpid(child, &status, 0);
    for (auto& t : pages)
      t.join();
    ::close(fds[0]);
    ::close(fds[1]);
    if (settled <= 0 || peak <= 0) {
      state.SkipWithError("no memory figures");
      return;
    }
    state.counters["settled_rss_kb"] = static_cast<double>(settled);
    state.counters["peak_rss_kb"] = static_cast<double>(peak);
    std::printf(
        "control server under garbage for %.0f s (%llu refused handshakes, %llu junk pages, %llu raw "
        "junk connections, 50 half handshakes held open): RSS %ld kB with two pages, peak %ld kB; "
        "the pages got %d and %d messages meanwhile\n",
        kGarbageSeconds, static_cast<unsigned long long>(counts.refused_handshakes),
        static_cast<unsigned long long>(counts.junk_sessions),
        static_cast<unsigned long long>(counts.raw_junk), settled, peak, frames_during[0].load(),
        frames_during[1].load());
    // Bounded means a few sessions' worth of message buffers (1 MB each at most), whatever the load.
    std::printf("ratio control_garbage_peak_rss_growth_mb %.1f goal %.0f\n",
                static_cast<double>(peak - settled) / 1024.0, kGarbageGrowthGoalMb);
  }
}
BENCHMARK(BM_ControlServerUnderGarbage)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
