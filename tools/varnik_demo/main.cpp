// varnik-demo: a jam between two instances of the plug-in on this machine, with live status and
// measured one-way latency; or, with --bench, the latency figures per latency mode; or, with
// --soak, a long run of the two with many peer entries each, reported minute by minute; or, with
// --room, several instances joined through one room on a relay.

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/stop_request.hpp"
#include "varnik_demo/demo_options.hpp"
#include "varnik_demo/jam_session.hpp"
#include "varnik_demo/room_session.hpp"
#include "varnik_demo/soak_session.hpp"

namespace varnik::demo {
namespace {

// Any mode other than 1 or 2, including 0, reads as "normal", so a new mode needs a branch here or
// it is reported under that name.
const char* mode_name(unsigned mode) {
  return mode == 1 ? "lowest latency" : mode == 2 ? "more buffering" : "normal";
}

// An absent value becomes words rather than a zero, so that a direction without a measurement
// cannot be mistaken for one without delay. A value of 12.84 gives "12.8 ms".
std::string ms_or_dash(const std::optional<double>& ms) {
  if (!ms) return "not measured";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f ms", *ms);
  return text;
}

using Count = unsigned long long;

// The figures of one direction add up: what the proxy dropped of the talker's audio packets was
// either restored from the next packet's redundant copy or lost; the listener concealed the lost
// frames and its underruns.
void print_direction(const char* name, const DirectionResult& d, double floor_ms,
                     const std::optional<DirectionCounts>& proxy) {
  // Every figure that needs a measured lag hangs on this one value. The packet counts further down
  // come from the listener's status row and are printed even when no latency was found.
  const auto latency = d.latency_ms();
  std::printf("  %s  latency %s", name, ms_or_dash(latency).c_str());
  if (latency) {
    // min_ms and max_ms are dereferenced unchecked, so this branch relies on a latency being
    // present only when at least one window was confident. Both pass through latency_of, which
    // puts them on the same scale as the latency itself. With a floor of 12.8 ms, a latency of
    // 16.0 ms prints as 1.25 x the floor.
    std::printf(" (%.2f x the floor; %zu of %zu windows measured, %.1f to %.1f ms)", *latency / floor_ms,
                d.lag.confident, d.lag.windows.size(), d.latency_of(*d.lag.min_ms),
                d.latency_of(*d.lag.max_ms));
  }
  std::printf("\n          received %llu frames", static_cast<Count>(d.row.received));
  // A run without a proxy, such as a room on a relay, passes nullopt, and the sentence then simply
  // ends after the received frames.
  if (proxy) std::printf(", the proxy dropped %llu audio packets", static_cast<Count>(proxy->dropped_audio));
  std::printf(
      "\n          restored from redundant copies %llu, lost %llu (%.2f %%)\n"
      "          concealed %llu (%.2f %%): the lost frames and %llu underruns (nothing newer had arrived)\n",
      static_cast<Count>(d.row.restored), static_cast<Count>(d.row.lost), d.lost_percent(),
      static_cast<Count>(d.row.concealed), d.concealed_percent(), static_cast<Count>(d.row.underruns));
}

void print_proxy(const char* name, const DirectionCounts& c) {
  std::printf(
      "  proxy %s  %llu in, %llu out, %llu dropped (%llu audio, %llu pings and pongs), %llu duplicated, "
      "%llu reordered, %llu from strangers\n",
      name, static_cast<Count>(c.received), static_cast<Count>(c.forwarded), static_cast<Count>(c.dropped),
      static_cast<Count>(c.dropped_audio), static_cast<Count>(c.dropped - c.dropped_audio),
      static_cast<Count>(c.duplicated), static_cast<Count>(c.reordered), static_cast<Count>(c.strangers));
}

// Both instances must have a reading: one figure alone is reported as "not measured", the same
// condition under which run_bench leaves a run out of its mean.
std::string cpu_text(const SessionResult& r) {
  char text[96];
  if (!r.a.cpu_percent || !r.b.cpu_percent) return "not measured";
  std::snprintf(text, sizeof text, "A %.1f %%, B %.1f %% of one core", *r.a.cpu_percent, *r.b.cpu_percent);
  return text;
}

// Late host blocks (a busy or stalling machine) raise the jitter the players see.
void print_timing_notes(const SessionResult& r) {
  if (!r.a.timing.empty()) std::printf("  host A: %s\n", r.a.timing.c_str());
  if (!r.b.timing.empty()) std::printf("  host B: %s\n", r.b.timing.c_str());
}

int run_demo(const DemoOptions& o) {
  // The braces fill SessionConfig by position, so this list has to follow the order of its fields.
  // The `true` near the end asks for live status, which run_bench turns off, and the last group
  // carries the relay settings.
  SessionConfig config{o.host_program, o.plugin,
                       o.out_dir,      o.latency_mode,
                       o.rate,         o.block,
                       o.seconds,      o.impairment,
                       true,           {o.relay_address, o.relay_ticket, o.direct_blocked_seconds}};
  std::printf("Jam: A and B, %g s at %u Hz, blocks of %zu, latency mode %u (%s), %s\n", o.seconds, o.rate,
              o.block, o.latency_mode, mode_name(o.latency_mode),
              o.impairment.any() ? "through the impairment proxy" : "clean loopback");
  // The session runs for many seconds; without the flush, a redirected or piped stdout could hold
  // the heading back until much later.
  std::fflush(stdout);
  const auto result = run_session(config, stdout);
  if (!result.ok()) {
    std::fprintf(stderr, "varnik-demo: %s\n", result.error().c_str());
    return 1;
  }
  const SessionResult& r = result.value();
  std::printf("\nSummary (floor %.1f ms: 5 ms framing + 2.5 ms look-ahead + two blocks of %zu)\n", r.floor_ms,
              o.block);
  print_direction("A -> B", r.a_to_b, r.floor_ms, r.proxy_a_to_b);
  print_direction("B -> A", r.b_to_a, r.floor_ms, r.proxy_b_to_a);
  if (r.proxy_a_to_b) print_proxy("A -> B", *r.proxy_a_to_b);
  if (r.proxy_b_to_a) print_proxy("B -> A", *r.proxy_b_to_a);
  std::printf("  CPU per instance: %s\n", cpu_text(r).c_str());
  print_timing_notes(r);
  std::printf("  tunes: A's %s\n         B's %s\n", r.a.tune.c_str(), r.b.tune.c_str());
  std::printf("  A played (its tune + B's): %s\n  B played (its tune + A's): %s\n",
              r.a.output.string().c_str(), r.b.output.string().c_str());
  std::printf("  logs: %s\n        %s\n", r.a.log.string().c_str(), r.b.log.string().c_str());
  // A session that ran through but left either direction without a measured latency still exits
  // with 1, so a script can rely on 0 meaning that both figures exist.
  return r.a_to_b.latency_ms() && r.b_to_a.latency_ms() ? 0 : 1;
}

int run_room_command(const DemoOptions& o) {
  const RoomSessionConfig config{
      o.host_program, o.plugin,  o.out_dir, o.relay_address, o.relay_ticket, o.room, o.latency_mode, o.rate,
      o.block,        o.seconds, true};
  std::printf("Room: %zu instances on the relay %s, %g s at %u Hz, blocks of %zu, latency mode %u (%s)\n",
              o.room, o.relay_address.c_str(), o.seconds, o.rate, o.block, o.latency_mode,
              mode_name(o.latency_mode));
  std::fflush(stdout);
  const auto result = run_room_session(config, stdout);
  if (!result.ok()) {
    std::fprintf(stderr, "varnik-demo: %s\n", result.error().c_str());
    return 1;
  }
  const RoomSessionResult& r = result.value();
  std::printf("\nSummary (floor %.1f ms: 5 ms framing + 2.5 ms look-ahead + two blocks of %zu)\n", r.floor_ms,
              o.block);
  // Starts true and can only fall to false, so one unmeasured direction decides the exit code.
  // Each direction is printed before it is tested, which keeps the report complete even after a
  // failure.
  bool all_measured = true;
  for (const RoomDirection& d : r.directions) {
    print_direction((d.talker + " -> " + d.listener).c_str(), d.result, r.floor_ms, std::nullopt);
    all_measured = all_measured && d.result.latency_ms();
  }
  // Instances are stored in member order, so the index alone gives the name through member_name.
  for (std::size_t i = 0; i < r.instances.size(); ++i) {
    const InstanceResult& m = r.instances[i];
    std::printf("  %s played %s (its tune %s, log %s)\n", member_name(i).c_str(), m.output.string().c_str(),
                m.tune.c_str(), m.log.string().c_str());
    if (!m.timing.empty()) std::printf("  host %s: %s\n", member_name(i).c_str(), m.timing.c_str());
  }
  return all_measured ? 0 : 1;
}

// Latency per mode on clean loopback and under 20 ms jitter with 1 % loss, at two host set-ups.
int run_bench(const DemoOptions& o) {
  struct Setup {
    std::uint32_t rate;
    std::size_t block;
    const char* name;
  };
  // The name goes into the printed labels only. By the floor formula in the summaries, 128 frames
  // at 48 kHz give 7.5 + 2 x 2.67 = 12.8 ms, and 256 frames at 44.1 kHz give 7.5 + 2 x 5.80 = 19.1
  // ms, which is why results are compared as ratios rather than in milliseconds.
  const Setup setups[] = {{48000, 128, "48k_128"}, {44100, 256, "44k_256"}};
  const double goals[] = {1.6, 1.3, 0.0};  // per mode; 0: none
  // Counts sessions that failed or lacked a latency in either direction. Missing a goal does not
  // count: the ratio and the goal are only printed, so exit code 0 does not say that the goals
  // were met.
  int failures = 0;
  double cpu_sum = 0;
  int cpu_count = 0;
  // Two network conditions, two set-ups and three modes make 12 sessions of 20 s each, so a full
  // bench takes at least four minutes. They run one after another, so they do not compete for the
  // processor.
  for (const bool impaired : {false, true}) {
    for (const auto& s : setups) {
      for (unsigned mode = 0; mode <= 2; ++mode) {
        SessionConfig config{o.host_program, o.plugin, o.out_dir / "bench", mode, s.rate, s.block, 20.0, {},
                             false,          {}};
        if (impaired) {
          config.impairment.jitter_ms = 20;
          config.impairment.loss_percent = 1;
        }
        // A stop request seen between sessions ends the bench with 1 and skips the mean CPU line.
        // The lines already printed stand.
        if (varnik::platform::stop_requested()) return 1;
        const auto result = run_session(config, nullptr);
        // Puts the condition, mode and set-up into one word, for example
        // "jitter20_loss1_latency_mode2_44k_256", so that a line of output can be found by its
        // label.
        const std::string label = std::string(impaired ? "jitter20_loss1_" : "") + "latency_mode" +
                                  std::to_string(mode) + "_" + s.name;
        if (!result.ok()) {
          std::printf("%s: failed: %s\n", label.c_str(), result.error().c_str());
          ++failures;
          continue;
        }
        const SessionResult& r = result.value();
        const auto a_to_b = r.a_to_b.latency_ms(), b_to_a = r.b_to_a.latency_ms();
        std::printf("%-30s A->B %s, B->A %s (floor %.1f ms), concealed %.2f %% / %.2f %%, CPU %s\n",
                    label.c_str(), ms_or_dash(a_to_b).c_str(), ms_or_dash(b_to_a).c_str(), r.floor_ms,
                    r.a_to_b.concealed_percent(), r.b_to_a.concealed_percent(), cpu_text(r).c_str());
        print_timing_notes(r);
        // The comma operator keeps both updates under the one `if`: the sum grows by two readings
        // and the count by two, so the division at the end gives a mean per instance, not per
        // session.
        if (r.a.cpu_percent && r.b.cpu_percent)
          cpu_sum += *r.a.cpu_percent + *r.b.cpu_percent, cpu_count += 2;
        if (!a_to_b || !b_to_a) {
          ++failures;
          continue;
        }
        // The worse direction counts.
        const double ratio = std::max(*a_to_b, *b_to_a) / r.floor_ms;
        // Goals apply to clean loopback only; impaired runs and modes with goal 0 print a plain
        // figure. At 48 kHz and 128 frames, directions of 18.0 and 19.2 ms give 19.2 / 12.83 =
        // 1.496, printed beside the goal of 1.6 in mode 0.
        if (!impaired && goals[mode] > 0) {
          std::printf("ratio %s %.3f goal %.1f\n", label.c_str(), ratio, goals[mode]);
        } else {
          std::printf("figure %s %.3f x floor\n", label.c_str(), ratio);
        }
        std::fflush(stdout);
      }
    }
  }
  // Without a single CPU reading the count is zero; the line is then left out instead of dividing
  // by it.
  if (cpu_count)
    std::printf("cpu_per_instance %.1f %% of one core (mean over the runs)\n", cpu_sum / cpu_count);
  return failures ? 1 : 0;
}

void print_tally(const char* name, const MinuteTally& t) {
  std::printf("  %s heard %zu of its %zu entries in the last minute (%llu frames received)\n", name, t.heard,
              t.entries, static_cast<unsigned long long>(t.received));
}

int run_soak_command(const DemoOptions& o) {
  const SoakConfig config{o.host_program, o.plugin,       o.out_dir, o.latency_mode, o.rate,
                          o.block,        o.soak_minutes, o.peers,   o.impairment};
  std::printf(
      "Soak: A and B, %u min at %u Hz, blocks of %zu, latency mode %u (%s), %zu peer entries each, %s\n",
      o.soak_minutes, o.rate, o.block, o.latency_mode, mode_name(o.latency_mode), o.peers,
      o.impairment.any() ? "impaired" : "clean");
  std::fflush(stdout);
  const auto result = run_soak(config, stdout);
  if (!result.ok()) {
    std::fprintf(stderr, "varnik-demo: %s\n", result.error().c_str());
    return 1;
  }
  const SoakResult& r = result.value();
  std::printf("\nSummary\n");
  print_tally("A", r.last_a);
  print_tally("B", r.last_b);
  print_proxy("A -> B", r.proxies_a_to_b);
  print_proxy("B -> A", r.proxies_b_to_a);
  if (!r.timing_a.empty()) std::printf("  host A: %s\n", r.timing_a.c_str());
  if (!r.timing_b.empty()) std::printf("  host B: %s\n", r.timing_b.c_str());
  std::printf("  logs: %s\n        %s\n", r.log_a.string().c_str(), r.log_b.string().c_str());
  // The exit code follows the same all_heard() test as this line, so the text and the code cannot
  // disagree.
  std::printf("audio at the end: %s\n", r.all_heard() ? "flowing on every entry" : "STOPPED on some entry");
  return r.all_heard() ? 0 : 1;
}

}  // namespace
}  // namespace varnik::demo

// Exit codes: 2 for options that do not parse, 0 for help or a check-only run, otherwise whatever
// the chosen command returns.
int main(int argc, char** argv) {
  using namespace varnik::demo;
  const auto options = parse_demo_options(std::vector<std::string>(argv + 1, argv + argc));
  if (!options.ok()) {
    std::fprintf(stderr, "varnik-demo: %s (see --help)\n", options.error().c_str());
    return 2;
  }
  if (options.value().help) {
    std::fputs(demo_usage_text(), stdout);
    return 0;
  }
  // By this point the options have parsed, so a check-only run confirms just that and starts no
  // session.
  if (options.value().check_only) return 0;
  // Has to come before any session starts, because the bench, the soak and the room poll
  // stop_requested() to end early.
  varnik::platform::catch_stop_requests();
  // The order sets the precedence when several are given: soak, then room, then bench, with the
  // two-instance jam as the default.
  if (options.value().soak_minutes > 0) return run_soak_command(options.value());
  if (options.value().room > 0) return run_room_command(options.value());
  return options.value().bench ? run_bench(options.value()) : run_demo(options.value());
}
