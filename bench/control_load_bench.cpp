// What hostile local clients can make the control server hold: for each load, the server process's
// open descriptors, resident memory and log growth before, at the peak and after, and whether a page
// still connects afterwards. The server runs in a child process with the usual desktop limit of 1024
// descriptors, an engine and both taps written at the host pace; the clients run here. Figures only,
// printed as "figure <load>: ..." lines; nothing is timed against a goal.

#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "akis/ag/stream_engine.hpp"
#include "instance/control_handles.hpp"
#include "log/debug_log.hpp"
#include "sifre/key_text.hpp"
#include "support/log_base.hpp"
#include "support/ws/ws_client.hpp"
#include "ws_streamer/control_server.hpp"

namespace {

using namespace varnik;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kBlock = 128;
constexpr rlim_t kDesktopDescriptorLimit = 1024;

// One log folder for this program and its servers, so that clients find the servers' connection
// files and the log's growth can be read.
const fs::path& log_base() {
  return bench::log_base("varnik-load");
}

std::uintmax_t log_bytes() {
  std::error_code ec;
  const auto path = log::log_file_path();
  const auto size = path ? fs::file_size(*path, ec) : 0;
  return ec ? 0 : size;
}

// The control server with an engine and both taps, in a child process that ends when the pipe to
// it closes.
class ServerProcess {
 public:
  ServerProcess() {
    (void)log_base();
    int up[2];
    int down[2];
    if (::pipe(up) != 0 || ::pipe(down) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(up[0]);
      ::close(down[1]);
      serve(up[1], down[0]);
    }
    ::close(up[1]);
    ::close(down[0]);
    to_child_ = down[1];
    (void)!::read(up[0], &port_, sizeof port_);
    ::close(up[0]);
  }
  ~ServerProcess() {
    ::close(to_child_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  std::uint16_t port() const { return port_; }

  std::size_t descriptors() const {
    std::error_code ec;
    std::size_t n = 0;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid_) + "/fd", ec), end; !ec && it != end;
         it.increment(ec))
      ++n;
    return n;
  }
  long rss_kb() const { return status_kb("VmRSS"); }
  long peak_rss_kb() const { return status_kb("VmHWM"); }

 private:
  long status_kb(const std::string& field) const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(in, line);) {
      if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    }
    return -1;
  }

  [[noreturn]] static void serve(int up, int down) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = std::min(limit.rlim_max, kDesktopDescriptorLimit);
    ::setrlimit(RLIMIT_NOFILE, &limit);
    instance::ControlHandles h;
    h.engine_slot->engine = akis::ag::StreamEngine::start(nullptr, akis::ag::EngineSettings{}).value();
    auto input = std::make_shared<instance::TapRing>(kRate);
    auto output = std::make_shared<instance::TapRing>(kRate);
    h.input_tap_slot->consumer = input;
    h.input_tap_slot->sample_rate = kRate;
    h.output_tap_slot->consumer = output;
    h.output_tap_slot->sample_rate = kRate;
    auto server = ws_streamer::start_control_server(h);
    const std::uint16_t port = server ? server->port() : 0;
    (void)!::write(up, &port, sizeof port);
    ::close(up);
    std::atomic<bool> stop{false};
    std::thread audio([&] {
      std::vector<float> block(2 * kBlock, 0.25f);
      const auto period = std::chrono::nanoseconds(1'000'000'000LL * kBlock / kRate);
      for (auto next = std::chrono::steady_clock::now(); !stop; next += period) {
        input->try_write(block.data(), block.size());
        output->try_write(block.data(), block.size());
        std::this_thread::sleep_until(next);
      }
    });
    char byte = 0;
    while (::read(down, &byte, 1) > 0) {
    }
    stop = true;
    audio.join();
    if (server) server->stop();
    ::_exit(0);
  }

  pid_t pid_ = -1;
  int to_child_ = -1;
  std::uint16_t port_ = 0;
};

bool page_connects(std::uint16_t port) {
  auto page = test::WsClient::connect(port);
  return page && page->read_until([](const test::WsMessage& m) {
    return !m.binary && m.bytes.find("local_udp_info") != std::string::npos;
  });
}

// One reading of the server process.
struct Reading {
  std::size_t descriptors = 0;
  long rss_kb = 0;
  std::uintmax_t log_bytes = 0;
};

Reading read_now(const ServerProcess& s) {
  return {s.descriptors(), s.rss_kb(), log_bytes()};
}

void report(const char* load, const ServerProcess& s, const Reading& before, const Reading& peak,
            const Reading& after, bool page_after) {
  std::printf(
      "figure %s: descriptors %zu -> %zu under load -> %zu after; RSS %ld kB -> %ld kB -> %ld kB "
      "(high-water %ld kB); log +%ju bytes; a page connects afterwards: %s\n",
      load, before.descriptors, peak.descriptors, after.descriptors, before.rss_kb, peak.rss_kb, after.rss_kb,
      s.peak_rss_kb(), after.log_bytes - before.log_bytes, page_after ? "yes" : "NO");
  std::fflush(stdout);
}

int plain_connect(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  return fd;
}

// 1018 plain connections held open (enough to exhaust 1024 descriptors without the session
// limit), then closed.
void BM_PlainConnects(benchmark::State& state) {
  for (auto _ : state) {
    ServerProcess s;
    std::this_thread::sleep_for(500ms);
    const Reading before = read_now(s);
    std::vector<int> fds;
    for (int i = 0; i < 1018; ++i) {
      const int fd = plain_connect(s.port());
      if (fd >= 0) fds.push_back(fd);
    }
    std::this_thread::sleep_for(2s);
    const Reading peak = read_now(s);
    for (const int fd : fds)
      ::close(fd);
    std::this_thread::sleep_for(2s);
    const Reading after = read_now(s);
    report("1018_plain_connects", s, before, peak, after, page_connects(s.port()));
  }
}
BENCHMARK(BM_PlainConnects)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// 20 pages that turn both taps on, stop reading and half-close while the server's writes are stuck.
void BM_StalledHalfClosedTapClients(benchmark::State& state) {
  for (auto _ : state) {
    ServerProcess s;
    std::this_thread::sleep_for(500ms);
    const Reading before = read_now(s);
    std::vector<test::WsClient> clients;
    for (int i = 0; i < 20; ++i) {
      auto c = test::WsClient::connect(s.port());
      if (!c) continue;
      c->send_text(R"({"type":"pcm","acik":true})");
      c->send_text(R"({"type":"esler_pcm","acik":true})");
      clients.push_back(std::move(*c));
    }
    std::this_thread::sleep_for(3s);  // the taps fill every socket's buffers
    const Reading peak = read_now(s);
    for (auto& c : clients)
      c.half_close();
    std::this_thread::sleep_for(5s);
    const Reading after = read_now(s);
    report("20_stalled_half_closed_tap_clients", s, before, peak, after, page_connects(s.port()));
  }
}
BENCHMARK(BM_StalledHalfClosedTapClients)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// 2000 pages that connect and leave one after another.
void BM_TwoThousandHandshakes(benchmark::State& state) {
  for (auto _ : state) {
    ServerProcess s;
    std::this_thread::sleep_for(500ms);
    const Reading before = read_now(s);
    const std::string target = test::WsClient::target_for(s.port());
    int done = 0;
    for (int i = 0; i < 2000; ++i) {
      if (auto c = test::WsClient::connect(s.port(), std::nullopt, std::nullopt, nullptr, target)) {
        ++done;
        c->close();
      }
    }
    const Reading peak = read_now(s);
    std::this_thread::sleep_for(1s);
    const Reading after = read_now(s);
    std::printf("figure 2000_handshakes: %d handshakes completed\n", done);
    report("2000_handshakes", s, before, peak, after, page_connects(s.port()));
  }
}
BENCHMARK(BM_TwoThousandHandshakes)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The log's last line, without its time stamp.
std::string last_log_line() {
  const auto path = log::log_file_path();
  if (!path) return {};
  std::ifstream in(*path);
  std::string last;
  for (std::string line; std::getline(in, line);)
    last = line;
  const auto at = last.find("] ");
  return at == std::string::npos ? last : last.substr(at + 2);
}

// One "peers" message of `entries` entries, then three seconds of status: how much the table, the
// log and the status messages to the page grow. 9,500 entries are more values than any message may
// have; 1,000 fit.
void peers_message(benchmark::State& state, int entries) {
  for (auto _ : state) {
    ServerProcess s;
    std::this_thread::sleep_for(500ms);
    const Reading before = read_now(s);
    auto page = test::WsClient::connect(s.port());
    if (!page) {
      state.SkipWithError("no page");
      return;
    }
    sifre::Key key;
    key.fill(0x11);
    const std::string key_text = sifre::key_to_text(key);
    std::string list;
    for (int i = 0; i < entries; ++i) {
      list += (i ? "," : "") + std::string(R"({"kimlik":"p)") + std::to_string(i) +
              R"(","ip":"127.0.0.1","port":)" + std::to_string(41000 + i % 20000) + R"(,"anahtar":")" +
              key_text + R"("})";
    }
    page->send_text(R"({"type":"peers","esler":[)" + list + "]}");
    std::size_t largest_status = 0;
    const auto until = std::chrono::steady_clock::now() + 3s;
    while (std::chrono::steady_clock::now() < until) {
      if (const auto m = page->read(500ms);
          m && !m->binary && m->bytes.find("udp_durum") != std::string::npos)
        largest_status = std::max(largest_status, m->bytes.size());
    }
    const Reading peak = read_now(s);
    const std::string said = last_log_line();
    page->send_text(R"({"type":"peers","esler":[]})");
    page->close();
    std::this_thread::sleep_for(1s);
    const Reading after = read_now(s);
    const std::string load = std::to_string(entries) + "_peers_message";
    std::printf(
        "figure %s: %zu bytes sent; the largest peer status to the page %zu bytes; the log said: %s\n",
        load.c_str(), list.size(), largest_status, said.c_str());
    report(load.c_str(), s, before, peak, after, page_connects(s.port()));
  }
}
void BM_NineThousandFiveHundredPeers(benchmark::State& state) {
  peers_message(state, 9500);
}
BENCHMARK(BM_NineThousandFiveHundredPeers)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
void BM_OneThousandPeers(benchmark::State& state) {
  peers_message(state, 1000);
}
BENCHMARK(BM_OneThousandPeers)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Two "peers" messages of 600 kB of small objects from two pages at once, the shape that was read in
// time growing with its square: how long a third page waits for its greeting meanwhile.
void BM_ManyObjectsMessages(benchmark::State& state) {
  for (auto _ : state) {
    ServerProcess s;
    std::this_thread::sleep_for(500ms);
    const Reading before = read_now(s);
    std::string text = R"({"type":"peers","esler":[{})";
    while (text.size() < 600 * 1000)
      text += ",{}";
    text += "]}";
    std::vector<test::WsClient> senders;
    for (int i = 0; i < 2; ++i) {
      if (auto c = test::WsClient::connect(s.port())) {
        c->send_text(text);
        senders.push_back(std::move(*c));
      }
    }
    const auto start = std::chrono::steady_clock::now();
    const bool third = page_connects(s.port());
    const double wait_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const Reading peak = read_now(s);
    senders.clear();
    std::this_thread::sleep_for(1s);
    const Reading after = read_now(s);
    std::printf("figure many_objects_messages: two of %zu bytes; a third page %s in %.1f ms\n", text.size(),
                third ? "had its greeting" : "got NO greeting", wait_ms);
    report("many_objects_messages", s, before, peak, after, page_connects(s.port()));
  }
}
BENCHMARK(BM_ManyObjectsMessages)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
