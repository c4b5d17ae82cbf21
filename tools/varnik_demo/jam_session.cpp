#include "varnik_demo/jam_session.hpp"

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
constexpr double kLookAheadMs = 2.5;
constexpr std::int64_t kStartDelayMicros = 3'000'000;  // loading, engine start and peer set-up
constexpr auto kReadyTimeout = std::chrono::seconds(20);
constexpr auto kLinkTimeout = std::chrono::seconds(5);
constexpr std::int64_t kEndGraceMicros = 30'000'000;
// Latency is measured from the third second on (peers are joined and buffers have settled) in
// half-second windows: short enough that a player slowly moving its playout point still gives a
// sharp correlation peak.
constexpr double kSkipSeconds = 2.0;
constexpr double kWindowSeconds = 0.5;

using Clock = std::int64_t;  // platform::monotonic_micros readings

void sleep_until(Clock when) {
  const Clock wait = when - platform::monotonic_micros();
  if (wait > 0) std::this_thread::sleep_for(std::chrono::microseconds(wait));
}

std::optional<PeerRow> row_for(const ControlLink& link, const std::string& kimlik) {
  for (auto& row : link.latest_rows())
    if (row.kimlik == kimlik) return row;
  return std::nullopt;
}

nlohmann::json peers_message(const std::string& kimlik, const Greeting& peer, std::uint16_t port) {
  return {{"type", "peers"},
          {"esler",
           {{{"kimlik", kimlik},
             {"ip", "127.0.0.1"},
             {"port", port},
             {"anahtar", peer.key_text},
             {"aktarma", peer.relay_id_text}}}}};
}

std::uint16_t port_of(const platform::SocketAddress& a) {
  return std::visit([](const auto& e) { return e.port; }, a);
}

platform::SocketAddress loopback(std::uint16_t port) {
  return platform::Ipv4Endpoint{{127, 0, 0, 1}, port};
}

DirectionResult measure(const std::vector<float>& talker_in, const std::vector<float>& listener_in,
                        const std::vector<float>& listener_out, const std::optional<PeerRow>& row,
                        const SessionConfig& config) {
  DirectionResult r;
  r.lag = track_lag(mono(talker_in), peer_part(listener_out, listener_in), config.rate, kSkipSeconds,
                    kWindowSeconds);
  if (r.lag.median_ms)
    r.latency_ms = *r.lag.median_ms + 1000.0 * static_cast<double>(config.block) / config.rate;
  if (row) {
    r.row = *row;
    const auto played = row->received + row->lost;
    r.concealed_percent =
        played ? 100.0 * static_cast<double>(row->concealed) / static_cast<double>(played) : 0.0;
  }
  return r;
}

}  // namespace

double latency_floor_ms(std::uint32_t rate, std::size_t block) noexcept {
  return kFramingMs + kLookAheadMs + 2000.0 * static_cast<double>(block) / rate;
}

std::string status_line(const std::string& direction, const std::optional<PeerRow>& row) {
  char text[256];
  if (!row) {
    std::snprintf(text, sizeof text, "%s  (no status yet)", direction.c_str());
  } else {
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

common::Result<SessionResult, std::string> run_session(const SessionConfig& config, std::FILE* progress) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(config.out_dir, ec);
  if (ec) return "cannot make " + config.out_dir.string() + ": " + ec.message();

  // The two tunes, also kept as files next to what the instances play.
  const auto tune_a = make_tune(config.rate, config.seconds, 1);
  const auto tune_b = make_tune(config.rate, config.seconds, 2);
  const fs::path a_in = config.out_dir / "a-input.wav", b_in = config.out_dir / "b-input.wav";
  if (!tools::write_wav(a_in.string(), config.rate, tune_a) ||
      !tools::write_wav(b_in.string(), config.rate, tune_b))
    return "cannot write the tunes into " + config.out_dir.string();

  const Clock start_at = platform::monotonic_micros() + kStartDelayMicros;
  HostLaunch launch{config.host_program, config.plugin, config.out_dir / "a", a_in,
                    config.rate,         config.block,  config.seconds,       start_at};
  auto host_a = HostInstance::start(launch);
  if (!host_a.ok()) return host_a.error();
  launch.work_dir = config.out_dir / "b";
  launch.input_wav = b_in;
  auto host_b = HostInstance::start(launch);
  if (!host_b.ok()) return host_b.error();
  HostInstance& a = *host_a.value();
  HostInstance& b = *host_b.value();

  auto port_a = a.wait_until_ready(kReadyTimeout);
  if (!port_a.ok()) return "A: " + port_a.error();
  auto port_b = b.wait_until_ready(kReadyTimeout);
  if (!port_b.ok()) return "B: " + port_b.error();
  auto link_a = ControlLink::open(port_a.value(), kLinkTimeout);
  if (!link_a.ok()) return "A: " + link_a.error();
  auto link_b = ControlLink::open(port_b.value(), kLinkTimeout);
  if (!link_b.ok()) return "B: " + link_b.error();
  const Greeting& ga = link_a.value()->greeting();
  const Greeting& gb = link_b.value()->greeting();

  // Each instance is told where the other lives: its real UDP port, or the proxy's side for it.
  std::unique_ptr<ImpairmentProxy> proxy;
  std::uint16_t b_as_seen_by_a = gb.udp_port, a_as_seen_by_b = ga.udp_port;
  if (config.impairment.any()) {
    auto started = ImpairmentProxy::start(loopback(ga.udp_port), loopback(gb.udp_port), config.impairment);
    if (!started.ok()) return "impairment proxy: " + started.error();
    proxy = std::move(started).value();
    b_as_seen_by_a = port_of(proxy->address_for_a());
    a_as_seen_by_b = port_of(proxy->address_for_b());
  }
  const nlohmann::json mode = {{"type", "set_latency_mode"}, {"kip", config.latency_mode}};
  if (!link_a.value()->send(mode) || !link_a.value()->send(peers_message("B", gb, b_as_seen_by_a)) ||
      !link_b.value()->send(mode) || !link_b.value()->send(peers_message("A", ga, a_as_seen_by_b))) {
    return std::string("an instance closed its control connection during set-up");
  }
  link_a.value()->start_reading();
  link_b.value()->start_reading();
  if (progress) {
    std::fprintf(progress, "A: control port %u, UDP %u   B: control port %u, UDP %u%s\n", port_a.value(),
                 ga.udp_port, port_b.value(), gb.udp_port, proxy ? "   (through the impairment proxy)" : "");
    std::fflush(progress);
  }

  // Once a second until both hosts end: status lines, and processor time while the tunes play.
  const Clock end_at = start_at + static_cast<Clock>(config.seconds * 1e6);
  std::optional<double> cpu_first_a, cpu_first_b, cpu_last_a, cpu_last_b;
  Clock cpu_first_at = 0, cpu_last_at = 0;
  bool stopping = false;
  for (int tick = 1;; ++tick) {
    const Clock at = start_at + tick * Clock{1'000'000};
    sleep_until(at);
    const bool a_runs = !a.process().poll(), b_runs = !b.process().poll();
    if (!a_runs && !b_runs) break;
    if (platform::stop_requested() && !stopping) {
      // Ctrl-C: the hosts end early and still write what they played, which is then measured.
      stopping = true;
      a.process().request_stop();
      b.process().request_stop();
      if (progress) std::fprintf(progress, "Stopping early; the hosts write what they have played.\n");
    }
    if (at > end_at + kEndGraceMicros) return std::string("the hosts did not end in time");
    if (at <= end_at - 500'000) {
      const auto ca = a.process().cpu_seconds(), cb = b.process().cpu_seconds();
      if (tick == 1) {
        cpu_first_a = ca, cpu_first_b = cb, cpu_first_at = at;
      } else {
        cpu_last_a = ca, cpu_last_b = cb, cpu_last_at = at;
      }
    }
    if (progress && config.live_status && at <= end_at && !stopping) {
      std::fprintf(progress, "%4d s  %s\n        %s\n", tick,
                   status_line("A -> B", row_for(*link_b.value(), "A")).c_str(),
                   status_line("B -> A", row_for(*link_a.value(), "B")).c_str());
      std::fflush(progress);
    }
  }
  const int code_a = a.process().wait(), code_b = b.process().wait();
  if (code_a != 0) return "A's host failed (exit code " + std::to_string(code_a) + "): " + a.console_tail();
  if (code_b != 0) return "B's host failed (exit code " + std::to_string(code_b) + "): " + b.console_tail();

  SessionResult result;
  result.floor_ms = latency_floor_ms(config.rate, config.block);
  const auto percent = [&](const std::optional<double>& first,
                           const std::optional<double>& last) -> std::optional<double> {
    if (!first || !last || cpu_last_at <= cpu_first_at) return std::nullopt;
    return 100.0 * (*last - *first) / (static_cast<double>(cpu_last_at - cpu_first_at) / 1e6);
  };
  result.cpu_percent_a = percent(cpu_first_a, cpu_last_a);
  result.cpu_percent_b = percent(cpu_first_b, cpu_last_b);
  result.a_output = a.output_wav();
  result.b_output = b.output_wav();
  result.a_timing = a.timing_note();
  result.b_timing = b.timing_note();
  result.a_log = a.log_file();
  result.b_log = b.log_file();
  if (proxy) {
    result.proxy_a_to_b = proxy->a_to_b();
    result.proxy_b_to_a = proxy->b_to_a();
  }
  auto out_a = tools::read_wav(result.a_output.string());
  auto out_b = tools::read_wav(result.b_output.string());
  if (!out_a.ok()) return "A's output: " + out_a.error();
  if (!out_b.ok()) return "B's output: " + out_b.error();
  result.a_to_b = measure(tune_a, tune_b, out_b.value().stereo, row_for(*link_b.value(), "A"), config);
  result.b_to_a = measure(tune_b, tune_a, out_a.value().stereo, row_for(*link_a.value(), "B"), config);
  return result;
}

}  // namespace varnik::demo
