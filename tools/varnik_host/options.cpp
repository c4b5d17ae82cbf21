/*
 * Turns the command line into an Options value in a single pass, or into a message for the first
 * argument that cannot be used. Each option that takes a value pulls the next argument through one
 * small helper, checks it and stores it; what does not start with a dash is the plug-in's path.
 * Conditions that involve several options are tested after the loop, when their order no longer
 * matters. The usage text is a separate literal, so a new option has to be added both there and in
 * the parser.
 */
#include "varnik_host/options.hpp"

#include <cmath>

#include "common/text.hpp"

namespace varnik::tools {
namespace {

using common::parse_number;

}  // namespace

// Empty pieces are kept and the result is never empty: "a,,b" gives "a", "" and "b", "a," gives
// "a" and "", and an empty string gives one empty piece.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t at; (at = s.find(sep, start)) != std::string::npos; start = at + 1)
    out.push_back(s.substr(start, at - start));
  out.push_back(s.substr(start));
  return out;
}

const char* usage_text() noexcept {
  return "usage: varnik-host PLUGIN --info\n"
         "       varnik-host PLUGIN [--instances N] [--seconds S] [--rate R] [--block B] [--fast]\n"
         "                   [--input SPEC[,SPEC...]] [--out DIR] [--aux-outputs] [--tempo BPM] [--playing]\n"
         "                   [--param NAME=VALUE] [--state-in FILE] [--state-out FILE]\n"
         "                   [--host-calls FILE] [--host-name NAME]\n"
         "                   [--start-at MICROS] [--editor STEPS [--load-gtk2]]\n"
         "PLUGIN is a .vst3 bundle or the library inside it. SPEC is sine:FREQ, clicks:BPM, silence or a\n"
         "WAV file, one per instance (the last repeats). Each instance's output goes to DIR/instance-K.wav.\n"
         "--host-calls writes the calls each instance made to the host's component handler (setDirty\n"
         "when its saved state changed), \"instance K: CALL\" a line, at the end of the run.\n"
         "--host-name gives the name the host tells the plug-in it is called (varnik-host by default).\n"
         "--aux-outputs turns the plug-in's auxiliary outputs on; output P of instance K goes to\n"
         "DIR/instance-K-peer-P.wav.\n"
         "Without --fast the blocks are paced by the clock at the sample rate; --start-at gives the\n"
         "monotonic clock reading (microseconds) for the first block, so that several hosts keep one\n"
         "schedule.\n"
         "--editor runs the audio on its own thread and STEPS on the UI thread with each instance's\n"
         "editor in a window of its own (X11 on Linux, DISPLAY): open, close, destroy (the window\n"
         "before the editor is closed), hide and show (the window, the editor left open), wait:SECONDS, "
         "shot:FILE (PNG on Linux, BMP on Windows;\n"
         "instance K > 1 writes FILE-K), click:X:Y and type:TEXT (real input events in instance 1's\n"
         "window), key:KEYSYM (on Windows Tab, space, Return, Escape, arrows and the like, letters and\n"
         "digits); comma-separated. The run ends with the steps (on Windows also when asked to stop).\n"
         "--load-gtk2 (Linux) loads GTK 2 into the host first.\n";
}

// A repeated option overwrites its earlier value, except --param, which adds to a list.
common::Result<Options, std::string> parse_options(const std::vector<std::string>& args) {
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // Stays bound to the option's name when the helper below moves i on to the value, so the error
    // messages can still quote it.
    const std::string& a = args[i];
    // Takes the next argument whatever it looks like, so "--out --fast" names a directory
    // "--fast". At the end of the list it gives nothing and leaves i alone.
    const auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= args.size()) return std::nullopt;
      return args[++i];
    };
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--info") {
      o.info = true;
    } else if (a == "--editor") {
      auto v = value();
      if (!v) return std::string("missing value for ") + a;
      o.editor_script = *v;
    } else if (a == "--load-gtk2") {
      o.load_gtk2 = true;
    } else if (a == "--fast") {
      o.fast = true;
    } else if (a == "--aux-outputs") {
      o.aux_outputs = true;
    } else if (a == "--playing") {
      o.playing = true;
    } else if (a == "--instances" || a == "--block" || a == "--rate") {
      auto v = value();
      if (!v) return std::string("missing value for ") + a;
      const auto n = parse_number<std::uint32_t>(*v);
      // Zero is refused for all three: no instances would leave the run without a first effect, a
      // block of 0 would never advance the play loop, and a rate of 0 would be divided by.
      if (!n || *n == 0 || (a == "--instances" && *n > 64) || (a == "--block" && *n > 65536) ||
          (a == "--rate" && (*n < 8000 || *n > 384000))) {
        return "bad value for " + a + ": " + *v;
      }
      if (a == "--instances") o.instances = *n;
      if (a == "--block") o.block = *n;
      if (a == "--rate") o.rate = *n;
    } else if (a == "--seconds" || a == "--tempo") {
      auto v = value();
      if (!v) return std::string("missing value for ") + a;
      const auto x = parse_number<double>(*v);
      // The finiteness test is needed for NaN, which passes every one of the range comparisons
      // because each is false for it.
      if (!x || !std::isfinite(*x) || *x <= 0 || (a == "--seconds" && *x > 86400) ||
          (a == "--tempo" && *x > 999)) {
        return "bad value for " + a + ": " + *v;
      }
      (a == "--seconds" ? o.seconds : o.tempo) = *x;
    } else if (a == "--start-at") {
      auto v = value();
      if (!v) return std::string("missing value for ") + a;
      const auto t = parse_number<std::int64_t>(*v);
      if (!t || *t < 0) return "bad value for " + a + ": " + *v;
      o.start_at_micros = *t;
    } else if (a == "--input") {
      auto v = value();
      if (!v) return std::string("missing value for ") + a;
      // Only split here; whether a piece names a usable source is decided when the run creates it.
      o.inputs = split(*v, ',');
    } else if (a == "--out") {
      auto v = value();
      if (!v) return std::string("missing value for ") + a;
      o.out_dir = *v;
    } else if (a == "--host-name") {
      auto v = value();
      if (!v) return std::string("missing value for ") + a;
      o.host_name = *v;
    } else if (a == "--host-calls") {
      auto v = value();
      if (!v) return std::string("missing value for ") + a;
      o.host_calls = *v;
    } else if (a == "--state-in" || a == "--state-out") {
      auto v = value();
      if (!v) return std::string("missing value for ") + a;
      (a == "--state-in" ? o.state_in : o.state_out) = *v;
    } else if (a == "--param") {
      auto v = value();
      if (!v) return std::string("missing value for ") + a;
      const auto eq = v->find('=');
      // Divides at the first equals sign: "Gain=0.5" gives the name "Gain" and 0.5. Without a sign
      // the number is left empty and substr is not reached.
      const auto x = eq == std::string::npos ? std::nullopt : parse_number<double>(v->substr(eq + 1));
      if (!x || eq == 0) return "bad value for --param (NAME=VALUE): " + *v;
      // The order given is kept, and the run applies the list in that order, so for a repeated
      // name the later value is set last.
      o.params.emplace_back(v->substr(0, eq), *x);
    } else if (!a.empty() && a[0] == '-') {
      return "unknown option " + a;
    } else if (o.plugin.empty()) {
      o.plugin = a;
    } else {
      return "more than one plug-in given: " + a;
    }
  }
  // Comes before the checks for completeness, so --help works with no plug-in named. An invalid
  // argument elsewhere on the line is still reported instead.
  if (o.help) return o;
  if (o.plugin.empty()) return std::string("no plug-in given");
  // With --fast the play loop never looks at the start time, so the pair is refused and not
  // silently ignored.
  if (o.fast && o.start_at_micros) return std::string("--start-at needs paced blocks, not --fast");
  return o;
}

}  // namespace varnik::tools
