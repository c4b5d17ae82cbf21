/*
 * Turns varnik-demo's arguments into one DemoOptions or one error text, and holds the help text. A
 * single pass over the arguments checks the form and range of each value as it stores it. Rules
 * about options that need or exclude each other come after that pass, so the order of options on
 * the command line does not matter. The first problem found ends the parse, and no partly filled
 * options are returned with it. Later checks lean on earlier ones, so their order matters.
 */
#include "varnik_demo/demo_options.hpp"

#include <cmath>
#include <optional>

#include "common/text.hpp"

namespace varnik::demo {

using common::parse_number;

// Returns a string literal, so the pointer stays valid for the whole run and nothing is allocated.
// The ranges and defaults quoted here are plain text: a changed limit in parse_demo_options or
// default in DemoOptions has to be repeated by hand.
const char* demo_usage_text() noexcept {
  return "usage: scripts/demo [options]\n"
         "Starts a jam on this machine: two instances of the plug-in (A and B), each in its own\n"
         "varnik-host, joined as peers over loopback. A plays one generated tune, B another; each\n"
         "instance outputs its own tune with the other's on top. Every second a status line per\n"
         "direction; at the end the output WAVs and the measured one-way latency, loss and\n"
         "concealment. Nothing leaves this machine.\n"
         "\n"
         "  --mode K         latency mode: 0 normal (default), 1 lowest latency, 2 more buffering\n"
         "  --rate R         host sample rate (default 48000)\n"
         "  --block B        host block size in frames (default 128)\n"
         "  --seconds S      length of the jam (default 20, at least 5)\n"
         "  --loss P         drop P % of the packets in each direction\n"
         "  --jitter MS      delay each packet by a random 0..MS ms (order kept)\n"
         "  --reorder P      hold P % of the packets back 5..10 ms so that later ones overtake them\n"
         "  --duplicate P    send P % of the packets twice\n"
         "  --seed N         seed of the impairment's random draws (default 1)\n"
         "  --out DIR        where the WAVs, logs and console output go (scripts/demo: build/demo;\n"
         "                   varnik-demo alone: demo-out)\n"
         "  --bench          instead: measure latency per mode at 48 kHz/128 and 44.1 kHz/256, on\n"
         "                   clean loopback and with 20 ms jitter and 1 % loss, and CPU per instance\n"
         "  --soak MINUTES   instead: a soak of A and B playing sines for MINUTES (1 to 600), each\n"
         "                   with --peers N (1 to 16, default 1) peer entries for the other, every\n"
         "                   entry through a proxy of its own; a status line per instance every\n"
         "                   minute, and a failure when any entry stopped hearing audio\n"
         "  --relay ADDR:PORT  give both instances this relay (varnik-relay) ...\n"
         "  --ticket HEX       ... with this ticket\n"
         "  --block-direct S   block the direct path for the first S seconds, so that the audio\n"
         "                   goes through the relay until it opens\n"
         "  --room N         instead: N instances (2 to 16) in one room on the relay (--relay and\n"
         "                   --ticket; scripts/demo --room starts one and gives N = 4), joined by\n"
         "                   the room alone; a status line per direction every second, and each\n"
         "                   direction's latency at the end\n"
         "  --host PATH      varnik-host to use     (scripts/demo sets these two)\n"
         "  --plugin PATH    the plug-in bundle\n"
         "  --check          check the options and end (scripts/demo does so before it builds)\n"
         "With any of --loss, --jitter, --reorder or --duplicate the engines talk through an\n"
         "impairment proxy on loopback; without them, directly. Ctrl-C ends the jam early; the WAVs\n"
         "and the summary still come.\n";
}

// An option given twice keeps its last value. `--help` does not stop the loop, so `--help --mode
// 9` still ends with the error for the mode.
common::Result<DemoOptions, std::string> parse_demo_options(const std::vector<std::string>& args) {
  DemoOptions o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the argument after the option and moves `i` onto it, so that the loop's own step then
    // passes over it. Call it once per option. It gives nothing when the option is the last
    // argument; otherwise the next argument is taken as it is, even if it starts with dashes.
    const auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= args.size()) return std::nullopt;
      return args[++i];
    };
    // `a` stays bound to the option after `value` has moved `i`, so the text names the option and
    // not its value.
    const auto bad = [&](const std::string& v) { return "bad value for " + a + ": " + v; };
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--bench") {
      o.bench = true;
    } else if (a == "--check") {
      o.check_only = true;
    } else if (a == "--mode" || a == "--rate" || a == "--block" || a == "--seed" || a == "--soak" ||
               a == "--peers" || a == "--room") {
      auto v = value();
      if (!v) return "missing value for " + a;
      const auto n = parse_number<std::uint32_t>(*v);
      // Text that is no number ends here, which lets the range checks below read `*n` freely.
      if (!n) return bad(*v);
      if (a == "--mode") {
        if (*n > 2) return bad(*v) + " (0, 1 or 2)";
        o.latency_mode = *n;
      } else if (a == "--rate") {
        if (*n < 8000 || *n > 192000) return bad(*v) + " (8000 to 192000)";
        o.rate = *n;
      } else if (a == "--block") {
        if (*n < 16 || *n > 4096) return bad(*v) + " (16 to 4096)";
        o.block = *n;
      } else if (a == "--soak") {
        // 0 is refused because `soak_minutes == 0` stands for "no soak" in the checks after the
        // loop; `room` uses 0 the same way.
        if (*n < 1 || *n > 600) return bad(*v) + " (1 to 600)";
        o.soak_minutes = *n;
      } else if (a == "--peers") {
        if (*n < 1 || *n > 16) return bad(*v) + " (1 to 16)";
        o.peers = *n;
      } else if (a == "--room") {
        if (*n < 2 || *n > 16) return bad(*v) + " (2 to 16)";
        o.room = *n;
      } else {
        // Only `--seed` is left in this group; any value that fits 32 bits will do.
        o.impairment.seed = *n;
      }
    } else if (a == "--relay" || a == "--ticket") {
      auto v = value();
      // An empty value counts as missing, because the checks after the loop tell by emptiness
      // whether the relay and ticket were given.
      if (!v || v->empty()) return "missing value for " + a;
      (a == "--relay" ? o.relay_address : o.relay_ticket) = *v;
    } else if (a == "--seconds" || a == "--loss" || a == "--jitter" || a == "--reorder" ||
               a == "--duplicate" || a == "--block-direct") {
      auto v = value();
      if (!v) return "missing value for " + a;
      const auto x = parse_number<double>(*v);
      // The finite check has to stay: NaN compares false with every bound, so it would pass both
      // `*x < 5` and `*x > 3600`. Negative values are refused here for the whole group, which is
      // why most branches below test only an upper limit.
      if (!x || !std::isfinite(*x) || *x < 0) return bad(*v);
      if (a == "--seconds") {
        if (*x < 5 || *x > 3600) return bad(*v) + " (5 to 3600)";
        o.seconds = *x;
      } else if (a == "--block-direct") {
        // 0 is allowed and equals leaving the option out: the check that asks for a relay looks
        // for more than 0.
        if (*x > 3600) return bad(*v) + " (0 to 3600 s)";
        o.direct_blocked_seconds = *x;
      } else if (a == "--jitter") {
        if (*x > 1000) return bad(*v) + " (0 to 1000 ms)";
        o.impairment.jitter_ms = *x;
      } else {
        // The three options left are percentages and share one limit; the conditional below picks
        // the field to set.
        if (*x > 100) return bad(*v) + " (0 to 100 %)";
        (a == "--loss"      ? o.impairment.loss_percent
         : a == "--reorder" ? o.impairment.reorder_percent
                            : o.impairment.duplicate_percent) = *x;
      }
    } else if (a == "--out" || a == "--host" || a == "--plugin") {
      auto v = value();
      if (!v || v->empty()) return "missing value for " + a;
      (a == "--out" ? o.out_dir : a == "--host" ? o.host_program : o.plugin) = *v;
    } else {
      return "unknown option " + a;
    }
  }
  // Help leaves before the checks on combinations and required paths, so `--help` alone works
  // without `--host` and `--plugin`. `--check` gets no such exemption and passes through all of
  // them.
  if (o.help) return o;
  // Compares with the default of 1, so an explicit `--peers 1` is accepted without a soak.
  if (o.peers > 1 && o.soak_minutes == 0) return std::string("--peers is for --soak");
  if (o.bench && o.soak_minutes > 0) return std::string("--bench and --soak do not go together");
  // Only a soak can get here with more than one entry, since the check on `--peers` has already
  // turned away the rest.
  if (o.peers > 1 && o.impairment.duplicate_percent > 0)
    return std::string("--duplicate is for one peer entry (the copies would cross between entries)");
  // True when exactly one of the two is empty. From here on, a relay address implies a ticket, and
  // the checks below ask only for the address.
  if (o.relay_address.empty() != o.relay_ticket.empty())
    return std::string("--relay and --ticket go together");
  if (o.direct_blocked_seconds > 0 && o.relay_address.empty())
    return std::string("--block-direct is for a jam through a relay (--relay)");
  // This also keeps `--room` and a `--block-direct` above 0 out of the bench and the soak, as both
  // need a relay. For example, `--room 4` with `--bench` and a relay fails here, with the text
  // about `--relay`.
  if (!o.relay_address.empty() && (o.bench || o.soak_minutes > 0))
    return std::string("--relay is for the jam");
  if (o.room > 0 && o.relay_address.empty())
    return std::string("--room needs a relay (--relay and --ticket)");
  if (o.room > 0 && (o.impairment.any() || o.direct_blocked_seconds > 0))
    return std::string("--room is for clean loopback (no impairment, no --block-direct)");
  // Comes last, so a wrong combination is reported before a missing path.
  if (o.host_program.empty() || o.plugin.empty())
    return std::string("--host and --plugin are needed (scripts/demo gives them)");
  return o;
}

}  // namespace varnik::demo
