/*
 * Runs a two-player jam and measures what each player heard of the other. run_session writes a
 * tune per side, starts both hosts on a shared clock, connects to them, and introduces them to
 * each other directly or through an impairment proxy. It then ticks once a second until both hosts
 * have ended. Afterwards it reads back both recordings and passes them to measure_direction, once
 * per direction. The Participant pair holds the state shared by these steps, and the links must
 * outlive the loop because the final status rows come from them.
 */
#include "varnik_demo/jam_session.hpp"

#include <algorithm>
#include <cmath>
#include <thread>

#include "platform/clock.hpp"
#include "platform/stop_request.hpp"
#include "varnik_demo/host_instance.hpp"
#include "varnik_demo/tune.hpp"
#include "varnik_host/wav.hpp"

namespace varnik::demo {
namespace {

constexpr double kFramingMs = 5.0;
// Counted in the floor only when the latency mode is 1; every other mode uses kFramingMs.
constexpr double kShortFramingMs = 2.5;  // the lowest latency mode's frames
constexpr double kLookAheadMs = 2.5;
constexpr std::int64_t kStartDelayMicros = 3'000'000;  // loading, engine start and peer set-up
// How far past the scheduled end the loop waits for the hosts to exit before it gives up with an
// error.
constexpr std::int64_t kEndGraceMicros = 30'000'000;
// Latency is measured from the third second on (peers are joined and buffers have settled) in
// half-second windows: short enough that a player slowly moving its playout point still gives a
// sharp correlation peak.
constexpr double kSkipSeconds = kMeasuredFromSeconds;
constexpr double kWindowSeconds = 0.5;

using Clock = std::int64_t;  // platform::monotonic_micros readings

// Returns at once when `when` has already passed, so a late tick in run_session is followed by a
// quick catch-up instead of shifting the later ones.
void sleep_until(Clock when) {
  const Clock wait = when - platform::monotonic_micros();
  if (wait > 0) std::this_thread::sleep_for(std::chrono::microseconds(wait));
}

// Returns a copy, so the result stays valid after a temporary row list passed in is gone. The
// first match wins; no match gives nullopt.
std::optional<PeerRow> row_for(const std::vector<PeerRow>& rows, const std::string& kimlik) {
  for (auto& row : rows)
    if (row.kimlik == kimlik) return row;
  return std::nullopt;
}

// How B hears A and how A hears B, both as they stood at one moment: the older of the two
// instances' newest reports (each reports once a second, at a phase of its own).
struct BothDirections {
  std::optional<PeerRow> a_to_b, b_to_a;
};

BothDirections both_directions(const ControlLink& a, const ControlLink& b) {
  const auto at_a = a.latest_at(), at_b = b.latest_at();
  // Until both sides have reported there is no common moment, so each direction shows whatever its
  // listener has, possibly nothing.
  if (!at_a || !at_b) return {row_for(b.latest_rows(), "A"), row_for(a.latest_rows(), "B")};
  const std::int64_t moment = std::min(*at_a, *at_b);
  // The listener holds the row about the talker, so A to B is read from B's link. With A's newest
  // report at 10.2 s and B's at 9.9 s, both are read as of 9.9 s.
  return {row_for(b.rows_as_of(moment), "A"), row_for(a.rows_as_of(moment), "B")};
}

platform::SocketAddress loopback(std::uint16_t port) {
  return platform::Ipv4Endpoint{{127, 0, 0, 1}, port};
}

// One side of the jam: its host, its control link, and its host's processor time while the tunes
// play (the first and the latest reading).
struct Participant {
  // The name is kept as a pointer, not copied, so it must outlive the participant; run_session
  // passes string literals.
  Participant(const char* side_name, std::vector<float> side_tune)
      : name(side_name), tune(std::move(side_tune)) {}

  const char* name;  // "A" or "B"
  std::vector<float> tune;
  std::unique_ptr<HostInstance> host;
  // Declared after `host`, so it is destroyed before it.
  std::unique_ptr<ControlLink> link;
  std::uint16_t control_port = 0;
  std::optional<double> cpu_first, cpu_last;

  // Waits for the instance's control port and opens its control link.
  std::optional<std::string> connect() {
    // `host` must already be set. The error text comes back starting with the name, so callers
    // pass it on unchanged.
    auto connected = connect_instance(*host, name);
    if (!connected.ok()) return connected.error();
    link = std::move(connected.value().link);
    control_port = connected.value().control_port;
    return std::nullopt;
  }

  // The CPU share stays empty unless two readings at different times exist. For example, 0.9 s of
  // processor time over 18 s of clock gives 5 percent of one core.
  InstanceResult result(Clock cpu_first_at, Clock cpu_last_at) const {
    InstanceResult r{std::nullopt, host->output_wav(), host->log_file(), host->timing_note(), host->input()};
    if (cpu_first && cpu_last && cpu_last_at > cpu_first_at)
      r.cpu_percent =
          100.0 * (*cpu_last - *cpu_first) / (static_cast<double>(cpu_last_at - cpu_first_at) / 1e6);
    return r;
  }
};

}  // namespace

DirectionResult measure_direction(const std::vector<float>& talker_in, const std::vector<float>& listener_in,
                                  const std::vector<float>& listener_out, const std::optional<PeerRow>& row,
                                  std::uint32_t rate, std::size_t block) {
  DirectionResult r;
  // Subtracting the listener's own input from its output leaves the talker's part, which is then
  // searched for the talker's tune.
  r.lag =
      track_lag(mono(talker_in), peer_part(listener_out, listener_in), rate, kSkipSeconds, kWindowSeconds);
  r.capture_ms = 1000.0 * static_cast<double>(block) / rate;
  // Kept because latency_ms_between must turn lags in frames into milliseconds later.
  r.sample_rate = rate;
  if (row) r.row = *row;
  return r;
}

double latency_floor_ms(std::uint32_t rate, std::size_t block, unsigned latency_mode,
                        bool uncompressed) noexcept {
  // One block to capture and one to play: 128 frames at 48000 Hz give 5.33 ms. With 5 ms framing
  // and 2.5 ms look-ahead the floor is 12.83 ms; in mode 1 it is 10.33 ms.
  const double blocks = 2000.0 * static_cast<double>(block) / rate;
  if (uncompressed) return blocks;
  return (latency_mode == 1 ? kShortFramingMs : kFramingMs) + kLookAheadMs + blocks;
}

std::string latency_floor_text(std::size_t block, unsigned latency_mode, bool uncompressed) {
  const std::string blocks = "two blocks of " + std::to_string(block);
  if (uncompressed) return blocks + ", uncompressed";
  return std::string(latency_mode == 1 ? "2.5" : "5") + " ms framing + 2.5 ms look-ahead + " + blocks;
}

// Takes the median over confident windows that start in [from, to), so adjoining ranges never
// count a window twice. The confidence test matters because track_lag also records silent windows,
// with lag 0 and confidence 0.
std::optional<double> DirectionResult::latency_ms_between(double from_seconds, double to_seconds) const {
  std::vector<double> lags;
  for (const LagWindow& w : lag.windows) {
    if (w.confidence >= kConfidenceThreshold && w.start_seconds >= from_seconds &&
        w.start_seconds < to_seconds)
      lags.push_back(static_cast<double>(w.lag_frames));
  }
  if (lags.empty()) return std::nullopt;
  std::sort(lags.begin(), lags.end());
  const std::size_t n = lags.size();
  // An even count averages the middle two: lags of 240, 240, 242 and 250 frames give 241, which is
  // 5.02 ms at 48000 Hz before the capture block is added.
  const double median = n % 2 ? lags[n / 2] : 0.5 * (lags[n / 2 - 1] + lags[n / 2]);
  return latency_of(median * 1000.0 / sample_rate);
}

std::string status_line(const std::string& direction, const std::optional<PeerRow>& row) {
  char text[256];
  if (!row) {
    std::snprintf(text, sizeof text, "%s  (no status yet)", direction.c_str());
  } else {
    // The counters are cast because %llu requires unsigned long long, which std::uint64_t need not
    // be. Text too long for the buffer is cut off, not overrun.
    std::snprintf(text, sizeof text,
                  "%s  %-6s  RTT %5.1f ms  jitter %5.1f ms  buffer %5.1f ms  received %7llu  lost %5llu  "
                  "concealed %5llu",
                  direction.c_str(), row->via_relay ? "relay" : "direct", row->rtt_ms, row->jitter_ms,
                  row->buffer_ms, static_cast<unsigned long long>(row->received),
                  static_cast<unsigned long long>(row->lost),
                  static_cast<unsigned long long>(row->concealed));
  }
  return text;
}

// The first failure ends the run with its text. Hosts, links and proxy are owned by locals, so
// each early return releases them. `progress` may be null, which silences the output.
common::Result<SessionResult, std::string> run_session(const SessionConfig& config, std::FILE* progress) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // A folder that already exists is not an error here.
  fs::create_directories(config.out_dir, ec);
  if (ec) return "cannot make " + config.out_dir.string() + ": " + ec.message();

  // The two tunes, also kept as files next to what the instances play; each host starts on them at
  // the same moment of the monotonic clock.
  Participant a{"A", make_tune(config.rate, config.seconds, 1)};
  Participant b{"B", make_tune(config.rate, config.seconds, 2)};
  // Read after both tunes are generated, so that work does not eat into the start delay.
  const Clock start_at = platform::monotonic_micros() + kStartDelayMicros;
  for (Participant* p : {&a, &b}) {
    const std::string side = p == &a ? "a" : "b";
    // Kept beside the side's own folder, not in it, because HostInstance::start empties that
    // folder.
    const fs::path input = config.out_dir / (side + "-input.wav");
    if (!tools::write_wav(input.string(), config.rate, p->tune))
      return "cannot write the tunes into " + config.out_dir.string();
    // Filled by position, so the order must match HostLaunch. The three empty paths mean no state
    // loaded, no state saved, and a user folder inside the work folder.
    auto host = HostInstance::start({config.host_program,
                                     config.plugin,
                                     config.out_dir / side,
                                     input.string(),
                                     true,
                                     config.rate,
                                     config.block,
                                     config.seconds,
                                     start_at,
                                     {},
                                     {},
                                     {}});
    if (!host.ok()) return host.error();
    p->host = std::move(host).value();
  }
  // A second loop, so that both hosts are loading while the first one is waited for.
  for (Participant* p : {&a, &b})
    if (auto error = p->connect()) return *error;
  const Greeting& ga = a.link->greeting();
  const Greeting& gb = b.link->greeting();

  // Each instance is told where the other lives: its real UDP port, or the proxy's side for it.
  // A direct path to block goes through the proxy too, closed until its time.
  std::unique_ptr<ImpairmentProxy> proxy;
  std::uint16_t b_as_seen_by_a = gb.udp_port, a_as_seen_by_b = ga.udp_port;
  const bool blocking = config.relay.direct_blocked_seconds > 0;
  if (config.impairment.any() || blocking) {
    auto started = ImpairmentProxy::start(loopback(ga.udp_port), loopback(gb.udp_port), config.impairment);
    if (!started.ok()) return "impairment proxy: " + started.error();
    proxy = std::move(started).value();
    // Closed before set_up_pair hands out the proxy's ports, so no datagram slips through early.
    if (blocking) proxy->set_open(false);
    // The address A sends to stands in for B, hence the crossed names.
    b_as_seen_by_a = platform::port_of(proxy->address_for_a());
    a_as_seen_by_b = platform::port_of(proxy->address_for_b());
  }
  if (!config.relay.address.empty()) {
    const auto relay = relay_message(config.relay.address, config.relay.ticket);
    if (!a.link->send(relay) || !b.link->send(relay))
      return std::string("an instance closed its control connection during set-up");
  }
  // The peer names given here are the ones both_directions looks up.
  if (auto error = set_up_pair(*a.link, {{"B", b_as_seen_by_a}}, *b.link, {{"A", a_as_seen_by_b}},
                               config.latency_mode)) {
    return *error;
  }
  if (config.uncompressed) {
    const auto on = uncompressed_message(true);
    if (!a.link->send(on) || !b.link->send(on))
      return std::string("an instance closed its control connection during set-up");
  }
  if (progress) {
    std::fprintf(progress, "A: control port %u, UDP %u   B: control port %u, UDP %u%s\n", a.control_port,
                 ga.udp_port, b.control_port, gb.udp_port, proxy ? "   (through the impairment proxy)" : "");
    if (!config.relay.address.empty())
      std::fprintf(progress, "Relay: %s; the direct path blocked for the first %g s\n",
                   config.relay.address.c_str(), config.relay.direct_blocked_seconds);
    std::fflush(progress);
  }

  // Once a second until both hosts end: status lines, and processor time while the tunes play.
  const Clock end_at = start_at + static_cast<Clock>(config.seconds * 1e6);
  const Clock direct_opens_at = start_at + static_cast<Clock>(config.relay.direct_blocked_seconds * 1e6);
  bool direct_blocked = blocking;
  Clock cpu_first_at = 0, cpu_last_at = 0;
  bool stopping = false;
  for (int tick = 1;; ++tick) {
    // Counted from start_at rather than from the previous tick, so delays do not add up.
    const Clock at = start_at + tick * Clock{1'000'000};
    sleep_until(at);
    const bool a_runs = !a.host->process().poll(), b_runs = !b.host->process().poll();
    // One host ending early does not end the loop; its exit code is checked once the other has
    // ended too.
    if (!a_runs && !b_runs) break;
    if (platform::stop_requested() && !stopping) {
      // Ctrl-C: the hosts end early and still write what they played, which is then measured.
      stopping = true;
      a.host->process().request_stop();
      b.host->process().request_stop();
      if (progress) std::fprintf(progress, "Stopping early; the hosts write what they have played.\n");
    }
    if (at > end_at + kEndGraceMicros) return std::string("the hosts did not end in time");
    // Stops half a second before the end so that shutdown is not counted. A 20 s jam is sampled at
    // ticks 1 to 19, an interval of 18 s; a 2 s jam gets only the first reading and so no CPU
    // figure.
    if (at <= end_at - 500'000) {
      for (Participant* p : {&a, &b})
        (tick == 1 ? p->cpu_first : p->cpu_last) = p->host->process().cpu_seconds();
      (tick == 1 ? cpu_first_at : cpu_last_at) = at;
    }
    // Checked on whole ticks: a block of 2.5 s opens at tick 3. The proxy exists here because
    // blocking always creates one.
    if (direct_blocked && at >= direct_opens_at) {
      direct_blocked = false;
      proxy->set_open(true);
      if (progress) std::fprintf(progress, "%4d s  the direct path opens\n", tick);
    }
    if (progress && config.live_status && at <= end_at && !stopping) {
      const BothDirections now = both_directions(*a.link, *b.link);
      std::fprintf(progress, "%4d s  %s\n        %s\n", tick, status_line("A -> B", now.a_to_b).c_str(),
                   status_line("B -> A", now.b_to_a).c_str());
      std::fflush(progress);
    }
  }
  SessionResult result;
  std::vector<float> played[2];
  for (Participant* p : {&a, &b}) {
    // Both hosts have ended by now, so this serves to collect the exit code.
    const int code = p->host->process().wait();
    if (code != 0)
      return std::string(p->name) + "'s host failed (exit code " + std::to_string(code) +
             "): " + p->host->console_tail();
    (p == &a ? result.a : result.b) = p->result(cpu_first_at, cpu_last_at);
    auto output = tools::read_wav(p->host->output_wav().string());
    if (!output.ok()) return std::string(p->name) + "'s output: " + output.error();
    played[p == &a ? 0 : 1] = std::move(output).value().stereo;
  }
  result.floor_ms = latency_floor_ms(config.rate, config.block, config.latency_mode, config.uncompressed);
  if (proxy) {
    result.proxy_a_to_b = proxy->a_to_b();
    result.proxy_b_to_a = proxy->b_to_a();
  }
  const BothDirections last = both_directions(*a.link, *b.link);
  // played[1] is B's output, where A's tune arrives; the other direction swaps every argument.
  result.a_to_b = measure_direction(a.tune, b.tune, played[1], last.a_to_b, config.rate, config.block);
  result.b_to_a = measure_direction(b.tune, a.tune, played[0], last.b_to_a, config.rate, config.block);
  return result;
}

}  // namespace varnik::demo
