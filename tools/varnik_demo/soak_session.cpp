#include "varnik_demo/soak_session.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <thread>
#include <variant>

#include "platform/clock.hpp"
#include "platform/stop_request.hpp"
#include "varnik_demo/host_instance.hpp"

namespace varnik::demo {
namespace {

constexpr std::int64_t kStartDelayMicros = 3'000'000;  // loading, engine start and peer set-up
constexpr std::int64_t kMinuteMicros = 60'000'000;
// The hosts play on this long past the last minute, so that the last samples of the running
// processes are taken well before they wind down.
constexpr double kTailSeconds = 10;
constexpr std::int64_t kEndGraceMicros = 30'000'000;
constexpr std::int64_t kPollMicros = 1'000'000;
constexpr std::int64_t kTablesTimeoutMicros = 10'000'000;  // the status lists entries once a second

platform::SocketAddress loopback(std::uint16_t port) {
  return platform::Ipv4Endpoint{{127, 0, 0, 1}, port};
}

// "B01".."B16": entries for B in A's table, and the other way round.
std::string entry_name(const char* side, std::size_t index) {
  const std::string number = std::to_string(index + 1);
  return side + std::string(number.size() < 2 ? "0" : "") + number;
}

struct Side {
  Side(const char* side_name, const char* side_signal) : name(side_name), signal(side_signal) {}

  const char* name;    // "A" or "B"
  const char* signal;  // what its host plays
  std::unique_ptr<HostInstance> host;
  std::unique_ptr<ControlLink> link;
  std::uint16_t control_port = 0;
  std::vector<PeerRow> rows;  // the status at the last minute
  std::optional<double> cpu;  // the host's processor seconds at the last reading
  std::int64_t cpu_at = 0;    // when that was

  std::optional<std::string> connect() {
    auto connected = connect_instance(*host, name);
    if (!connected.ok()) return connected.error();
    link = std::move(connected.value().link);
    control_port = connected.value().control_port;
    return std::nullopt;
  }

  std::string ended_early() {
    const auto code = host->process().poll();
    return std::string(name) + "'s host ended early (exit code " + std::to_string(code.value_or(-1)) +
           "): " + host->console_tail();
  }
};

void add(DirectionCounts& sum, const DirectionCounts& c) {
  sum.received += c.received;
  sum.forwarded += c.forwarded;
  sum.dropped += c.dropped;
  sum.duplicated += c.duplicated;
  sum.reordered += c.reordered;
  sum.strangers += c.strangers;
}

std::uint64_t rise(std::uint64_t before, std::uint64_t now) {
  return now > before ? now - before : 0;
}

// "minute   3  A hears 16 of 16  received +191968 ..."; the second instance's line leaves the
// minute blank.
void print_minute(std::FILE* out, const std::string& minute, const char* name, const MinuteTally& t,
                  std::optional<double> cpu_percent) {
  std::fprintf(out,
               "%-10s  %s hears %2zu of %2zu  received +%llu  lost +%llu  concealed +%llu  underruns +%llu  "
               "buffer %.1f-%.1f ms  RTT max %.1f ms",
               minute.c_str(), name, t.heard, t.entries, static_cast<unsigned long long>(t.received),
               static_cast<unsigned long long>(t.lost), static_cast<unsigned long long>(t.concealed),
               static_cast<unsigned long long>(t.underruns), t.min_buffer_ms, t.max_buffer_ms, t.max_rtt_ms);
  if (cpu_percent) std::fprintf(out, "  CPU %.1f %%", *cpu_percent);
  std::fprintf(out, "\n");
}

}  // namespace

MinuteTally tally_minute(const std::vector<PeerRow>& before, const std::vector<PeerRow>& now) {
  std::map<std::string, const PeerRow*> earlier;
  for (const PeerRow& r : before)
    earlier[r.kimlik] = &r;
  MinuteTally t;
  for (const PeerRow& r : now) {
    const auto found = earlier.find(r.kimlik);
    const PeerRow zero;
    const PeerRow& b = found == earlier.end() ? zero : *found->second;
    if (r.received > b.received) ++t.heard;
    t.received += rise(b.received, r.received);
    t.lost += rise(b.lost, r.lost);
    t.concealed += rise(b.concealed, r.concealed);
    t.underruns += rise(b.underruns, r.underruns);
    t.min_buffer_ms = t.entries == 0 ? r.buffer_ms : std::min(t.min_buffer_ms, r.buffer_ms);
    t.max_buffer_ms = std::max(t.max_buffer_ms, r.buffer_ms);
    t.max_rtt_ms = std::max(t.max_rtt_ms, r.rtt_ms);
    ++t.entries;
  }
  return t;
}

common::Result<SoakResult, std::string> run_soak(const SoakConfig& config, std::FILE* progress) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(config.out_dir, ec);
  if (ec) return "cannot make " + config.out_dir.string() + ": " + ec.message();

  // The hosts play signals of their own rather than tunes: nothing the length of the soak is kept
  // in memory or written, apart from what each host records of its own output.
  Side a{"A", "sine:440"};
  Side b{"B", "sine:660"};
  const std::int64_t start_at = platform::monotonic_micros() + kStartDelayMicros;
  const double seconds = config.minutes * 60.0 + kTailSeconds;
  for (Side* s : {&a, &b}) {
    auto host = HostInstance::start({config.host_program,
                                     config.plugin,
                                     config.out_dir / (s == &a ? "a" : "b"),
                                     s->signal,
                                     false,
                                     config.rate,
                                     config.block,
                                     seconds,
                                     start_at,
                                     {},
                                     {},
                                     {}});
    if (!host.ok()) return host.error();
    s->host = std::move(host).value();
  }
  for (Side* s : {&a, &b})
    if (auto error = s->connect()) return *error;
  const Greeting& ga = a.link->greeting();
  const Greeting& gb = b.link->greeting();

  // One proxy per entry pair: A's entry Bk and B's entry Ak are the two ends of proxy k. The proxies
  // stay closed until both tables are complete: every entry holds the same key, so a datagram that
  // came before its own entry existed would be opened by another entry, which would then take the
  // proxy's address for its own.
  std::vector<std::unique_ptr<ImpairmentProxy>> proxies;
  std::vector<PeerEntry> for_a, for_b;
  for (std::size_t i = 0; i < config.peers; ++i) {
    Impairment impairment = config.impairment;
    impairment.seed += i;
    auto started = ImpairmentProxy::start(loopback(ga.udp_port), loopback(gb.udp_port), impairment);
    if (!started.ok()) return "impairment proxy: " + started.error();
    started.value()->set_open(false);
    for_a.push_back({entry_name("B", i), platform::port_of(started.value()->address_for_a())});
    for_b.push_back({entry_name("A", i), platform::port_of(started.value()->address_for_b())});
    proxies.push_back(std::move(started).value());
  }
  if (auto error = set_up_pair(*a.link, for_a, *b.link, for_b, config.latency_mode)) return *error;
  const std::int64_t tables_due = platform::monotonic_micros() + kTablesTimeoutMicros;
  while (a.link->latest_rows().size() != config.peers || b.link->latest_rows().size() != config.peers) {
    if (platform::monotonic_micros() > tables_due)
      return "the instances did not list their " + std::to_string(config.peers) + " entries in time";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  for (const auto& p : proxies)
    p->set_open(true);
  if (progress) {
    std::fprintf(progress,
                 "A: control port %u, UDP %u   B: control port %u, UDP %u   %zu entries each, through %zu "
                 "proxies\n",
                 a.control_port, ga.udp_port, b.control_port, gb.udp_port, config.peers, proxies.size());
    std::fflush(progress);
  }

  SoakResult result;
  result.peers = config.peers;
  for (Side* s : {&a, &b}) {
    s->cpu = s->host->process().cpu_seconds();
    s->cpu_at = platform::monotonic_micros();
  }
  for (unsigned minute = 1; minute <= config.minutes; ++minute) {
    const std::int64_t at = start_at + minute * kMinuteMicros;
    for (std::int64_t now; (now = platform::monotonic_micros()) < at;) {
      std::this_thread::sleep_for(std::chrono::microseconds(std::min(at - now, kPollMicros)));
      if (platform::stop_requested()) return std::string("stopped early");
      for (Side* s : {&a, &b})
        if (s->host->process().poll()) return s->ended_early();
    }
    char minute_text[16];
    std::snprintf(minute_text, sizeof minute_text, "minute %3u", minute);
    for (Side* s : {&a, &b}) {
      std::vector<PeerRow> rows = s->link->latest_rows();
      const MinuteTally t = tally_minute(s->rows, rows);
      s->rows = std::move(rows);
      const std::optional<double> cpu = s->host->process().cpu_seconds();
      const std::int64_t cpu_at = platform::monotonic_micros();
      std::optional<double> cpu_percent;
      if (cpu && s->cpu && cpu_at > s->cpu_at)
        cpu_percent = 100.0 * (*cpu - *s->cpu) / (static_cast<double>(cpu_at - s->cpu_at) / 1e6);
      s->cpu = cpu;
      s->cpu_at = cpu_at;
      (s == &a ? result.last_a : result.last_b) = t;
      if (progress) print_minute(progress, s == &a ? minute_text : "", s->name, t, cpu_percent);
    }
    if (progress) std::fflush(progress);
  }

  const std::int64_t end_at = start_at + static_cast<std::int64_t>(seconds * 1e6);
  for (Side* s : {&a, &b}) {
    std::optional<int> code;
    while (!(code = s->host->process().poll())) {
      if (platform::monotonic_micros() > end_at + kEndGraceMicros)
        return std::string(s->name) + "'s host did not end in time";
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (*code != 0)
      return std::string(s->name) + "'s host failed (exit code " + std::to_string(*code) +
             "): " + s->host->console_tail();
  }
  for (const auto& p : proxies) {
    add(result.proxies_a_to_b, p->a_to_b());
    add(result.proxies_b_to_a, p->b_to_a());
  }
  result.timing_a = a.host->timing_note();
  result.timing_b = b.host->timing_note();
  result.log_a = a.host->log_file();
  result.log_b = b.host->log_file();
  return result;
}

}  // namespace varnik::demo
