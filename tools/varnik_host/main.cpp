// varnik-host: a headless VST3 host for effects. Prints a module's class information, or runs
// instances of its effect on generated or recorded input and writes what they output.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.hpp"
#include "platform/stop_request.hpp"
#include "platform/thread.hpp"
#include "pluginterfaces/vst/vstspeaker.h"
#include "varnik_host/editor_session.hpp"
#include "varnik_host/options.hpp"
#include "varnik_host/signal_source.hpp"
#include "varnik_host/vst3_module.hpp"
#include "varnik_host/wav.hpp"

namespace varnik::tools {
namespace {

// Returns the code it is given, so callers can print and leave in one statement. Bad arguments,
// such as an unknown parameter name or input, give 2; failures of the run itself give 1.
int fail(const std::string& message, int code = 1) {
  std::fprintf(stderr, "varnik-host: %s\n", message.c_str());
  return code;
}

// Two digits for each byte, the high half first: 0x3F becomes "3F", and the 16 bytes make 32
// characters.
std::string hex(const std::array<std::uint8_t, 16>& id) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  for (auto b : id)
    s += digits[b >> 4], s += digits[b & 15];
  return s;
}

int print_info(const Vst3Module& module) {
  const auto c = module.effect_class();
  if (!c.ok()) return fail(c.error());
  const ClassInfo& i = c.value();
  std::printf(
      "vendor: %s\nurl: %s\nemail: %s\nclass id: %s\ncategory: %s\nname: %s\nsub-categories: %s\n"
      "version: %s\nSDK version: %s\n",
      i.vendor.c_str(), i.url.c_str(), i.email.c_str(), hex(i.class_id).c_str(), i.category.c_str(),
      i.name.c_str(), i.sub_categories.c_str(), i.version.c_str(), i.sdk_version.c_str());
  // The class information comes from the module alone, but arrangements, buses and parameters can
  // only be asked of an instance, so one is created here and dropped on return.
  auto effect = module.create();
  if (!effect.ok()) return fail(effect.error());
  using namespace Steinberg::Vst;
  const std::pair<const char*, SpeakerArrangement> layouts[] = {
      {"mono", SpeakerArr::kMono}, {"stereo", SpeakerArr::kStereo}, {"5.1", SpeakerArr::k51}};
  for (const auto& [name, arrangement] : layouts) {
    std::printf("bus arrangement %s: %s\n", name,
                effect.value()->accepts(arrangement, arrangement) ? "accepted" : "refused");
  }
  const auto buses = effect.value()->output_buses();
  for (std::size_t b = 0; b < buses.size(); ++b) {
    std::printf("output bus %zu: %s (%s, %d channels, %s)\n", b, buses[b].name.c_str(),
                buses[b].aux ? "aux" : "main", buses[b].channels,
                buses[b].default_active ? "on" : "off until turned on");
  }
  for (const auto& p : effect.value()->parameters()) {
    std::printf("parameter %u: %s (default normalised %g)\n", p.id, p.title.c_str(), p.default_normalized);
  }
  return 0;
}

// Everything that can be refused early (state, parameters, inputs, output files, editor script) is
// dealt with before the first block is played. Then come the playing, the reports and state taken
// from the live effects, their destruction, and last the finishing of the WAV files.
int run(const Vst3Module& module, const Options& o) {
  std::vector<std::unique_ptr<HostedEffect>> effects;
  // Index k means the same instance in effects, sources and outputs, so these must grow together.
  std::vector<std::unique_ptr<SignalSource>> sources;
  std::optional<std::string> state_in;
  if (o.state_in) {
    std::ifstream in(*o.state_in, std::ios::binary);
    if (!in) return fail("cannot read " + *o.state_in);
    // Read once as raw bytes; every instance is given the same state.
    state_in.emplace((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  for (std::size_t k = 0; k < o.instances; ++k) {
    auto effect = module.create(o.host_name);
    if (!effect.ok()) return fail(effect.error());
    if (state_in && !effect.value()->load_state(*state_in))
      return fail("the effect refused the state in " + *o.state_in);
    // Parameters are set after the state is loaded, so a value given on the command line is
    // applied on top of the saved one, and both are in place before start.
    for (const auto& [name, value] : o.params) {
      if (!effect.value()->set_parameter(name, value)) return fail("no parameter named '" + name + "'", 2);
    }
    if (!effect.value()->start(o.rate, static_cast<std::int32_t>(o.block), o.aux_outputs)) {
      return fail("the plug-in refuses the stereo layout or the processing set-up");
    }
    // The last input repeats: with two inputs and three instances, k = 0, 1, 2 take inputs 0, 1,
    // 1. The list must not be empty, or the subtraction would wrap; split returns at least one
    // piece.
    const std::string& spec = o.inputs[std::min(k, o.inputs.size() - 1)];
    auto source = make_source(spec, o.rate);
    if (!source.ok()) return fail(source.error(), 2);
    effects.push_back(std::move(effect).value());
    sources.push_back(std::move(source).value());
  }

  const auto total = static_cast<std::size_t>(o.seconds * o.rate);
  // What each instance outputs goes to its file as it is played; without --out nothing is kept.
  std::vector<std::unique_ptr<WavWriter>> outputs;
  // Runs parallel to outputs, so that an error in finish at the end can name its file.
  std::vector<std::string> output_paths;
  // The auxiliary outputs' files, instance by instance.
  std::vector<std::unique_ptr<WavWriter>> aux_outputs;
  std::vector<std::string> aux_paths;
  if (o.out_dir) {
    std::error_code ec;
    // The overload with an error code does not throw for a file system error.
    std::filesystem::create_directories(*o.out_dir, ec);
    for (std::size_t k = 0; k < o.instances; ++k) {
      output_paths.push_back(
          (std::filesystem::path(*o.out_dir) / ("instance-" + std::to_string(k + 1) + ".wav")).string());
      auto writer = WavWriter::create(output_paths.back(), o.rate);
      if (!writer.ok()) return fail(writer.error());
      outputs.push_back(std::move(writer).value());
    }
    for (std::size_t k = 0; k < o.instances; ++k) {
      // The files of all instances lie in one flat list, instance 1's first; the play loop finds
      // them again by arithmetic. The count is asked for after start, which was told whether these
      // outputs are wanted.
      for (std::size_t p = 0; p < effects[k]->aux_output_count(); ++p) {
        aux_paths.push_back((std::filesystem::path(*o.out_dir) / ("instance-" + std::to_string(k + 1) +
                                                                  "-peer-" + std::to_string(p + 1) + ".wav"))
                                .string());
        auto writer = WavWriter::create(aux_paths.back(), o.rate);
        if (!writer.ok()) return fail(writer.error());
        aux_outputs.push_back(std::move(writer).value());
      }
    }
  }
  // Room for a full block of two channels, shared by all instances in turn. They are allocated
  // here so that the audio loop does not have to.
  std::vector<float> in(2 * o.block), out(2 * o.block), aux(2 * o.block);
  common::TransportSnapshot transport;
  transport.tempo = static_cast<float>(o.tempo);
  transport.playing = o.playing;
  // Block k starts at start + k × block / rate on the monotonic clock; a late block does not
  // move the schedule, so hosts given one start time stay on one sample clock.
  const std::int64_t start = o.start_at_micros.value_or(platform::monotonic_micros());
  // A start in the past is reported but kept. The overdue blocks then play without sleeping until
  // they have caught up with the schedule.
  if (o.start_at_micros) {
    const std::int64_t late = platform::monotonic_micros() - start;
    if (late > 0)
      std::fprintf(stderr, "varnik-host: started %lld ms after the given start time\n",
                   static_cast<long long>(late / 1000));
  }
  // In editor mode the UI thread runs the editor steps and the audio has a thread of its own, as
  // in a DAW; the run ends with the steps.
  std::atomic<bool> editor_done{false};
  std::vector<EditorStep> editor_steps;
  if (o.editor_script) {
    // Parsed before the audio thread exists, so a bad script can simply return, with no thread to
    // join.
    auto steps = parse_editor_script(*o.editor_script);
    if (!steps.ok()) return fail(steps.error(), 2);
    editor_steps = std::move(steps).value();
  }
  // These three counters are plain variables although the audio thread may write them: this thread
  // reads them only after the join.
  std::int64_t worst_late = 0;
  std::size_t late_blocks = 0;
  std::size_t done = 0;
  const auto play = [&] {
    // This thread is the host's audio thread from here on; it runs at real-time priority like a
    // DAW's, when the system allows.
    if (!o.fast && !platform::raise_to_realtime_priority())
      std::fprintf(stderr,
                   "varnik-host: no real-time priority for the audio thread; blocks may start late\n");
    // Whole blocks are added even when the last is short. With 22050 frames in blocks of 512, the
    // 44th holds 34 and done ends at 22528, so done is below total afterwards only if the loop was
    // cut short.
    for (; done < total && !platform::stop_requested() && !editor_done.load(); done += o.block) {
      if (!o.fast) {
        // Computed from the frames played and not by adding up block lengths, so rounding errors
        // do not build up: frame 48000 at 48 kHz is due exactly 1000000 microseconds after start.
        const auto due = start + static_cast<std::int64_t>(static_cast<double>(done) * 1e6 / o.rate);
        const std::int64_t wait = due - platform::monotonic_micros();
        if (wait > 0) std::this_thread::sleep_for(std::chrono::microseconds(wait));
        // Measured after the sleep, so it includes late wake-ups as well as time lost in earlier
        // blocks.
        const std::int64_t behind = platform::monotonic_micros() - due;
        worst_late = std::max(worst_late, behind);
        if (behind > 1000) ++late_blocks;
      }
      // Without an editor this thread is the host's UI thread too: its UI looks at the controllers
      // ten times a second.
      const std::size_t tenth = std::max<std::size_t>(o.rate / 10, 1);
      // True for the first block that starts in each tenth. At 48 kHz a tenth is 4800 frames; with
      // blocks of 512, frame 4608 fails and frame 5120 passes, as 5120 % 4800 = 320. Blocks longer
      // than a tenth get a turn each.
      if (!o.editor_script && done % tenth < o.block) {
        for (auto& effect : effects)
          effect->ui_turn();
      }
      const std::size_t frames = std::min(o.block, total - done);
      // Frame 96000 at 48 kHz and 120 BPM is beat 2 × 120 / 60 = 4. The position advances whether
      // or not the transport is marked as playing.
      transport.beats = static_cast<double>(done) / o.rate * o.tempo / 60.0;
      for (std::size_t k = 0; k < o.instances; ++k) {
        sources[k]->next(in.data(), frames);
        effects[k]->process(in.data(), out.data(), frames, transport, static_cast<std::int64_t>(done),
                            o.rate);
        if (!outputs.empty()) outputs[k]->append(out.data(), 2 * frames);
        if (aux_outputs.empty()) continue;
        // Where instance k's files begin in the flat list. This relies on every instance having
        // the same number of auxiliary outputs.
        const std::size_t first = k * effects[k]->aux_output_count();
        for (std::size_t p = 0; p < effects[k]->aux_output_count(); ++p) {
          effects[k]->aux_output(p, aux.data(), frames);
          aux_outputs[first + p]->append(aux.data(), 2 * frames);
        }
      }
    }
  };
  if (o.editor_script) {
    std::thread audio(play);
    std::vector<HostedEffect*> hosted;
    // Borrowed pointers; effects keeps ownership and outlives both the session and the audio
    // thread.
    for (auto& e : effects)
      hosted.push_back(e.get());
    const int editor_status = run_editor_session(hosted, editor_steps, o.load_gtk2);
    // The audio loop sees this before its next block. The join must follow before the thread
    // object goes out of scope, since destroying a joinable thread ends the program.
    editor_done = true;
    audio.join();
    if (editor_status != 0) return editor_status;
  } else {
    play();
  }

  if (done < total)
    std::fprintf(stderr, "varnik-host: stopped early, after %.1f s\n", static_cast<double>(done) / o.rate);
  if (late_blocks > 0) {
    std::fprintf(stderr, "varnik-host: %zu %s started more than 1 ms late (the latest by %.1f ms)\n",
                 late_blocks, late_blocks == 1 ? "block" : "blocks",
                 static_cast<double>(worst_late) / 1000.0);
  }
  if (o.host_calls) {
    std::ofstream file(*o.host_calls, std::ios::binary);
    for (std::size_t k = 0; k < effects.size(); ++k)
      for (const std::string& call : effects[k]->host_calls())
        file << "instance " << k + 1 << ": " << call << "\n";
    if (!file) return fail("cannot write " + *o.host_calls);
  }
  if (o.state_out) {
    // Only the first instance's state is saved, whatever the number of instances.
    const auto state = effects.front()->state();
    if (!state) return fail("the effect gave no state");
    std::ofstream file(*o.state_out, std::ios::binary);
    if (!(file << *state)) return fail("cannot write " + *o.state_out);
  }
  // Host calls and state have to be read before this point, because the instances end here.
  effects.clear();
  for (std::size_t k = 0; k < outputs.size(); ++k) {
    if (!outputs[k]->finish()) return fail("cannot write " + output_paths[k]);
  }
  for (std::size_t k = 0; k < aux_outputs.size(); ++k) {
    if (!aux_outputs[k]->finish()) return fail("cannot write " + aux_paths[k]);
  }
  return 0;
}

}  // namespace
}  // namespace varnik::tools

int main(int argc, char** argv) {
  using namespace varnik::tools;
  // Ctrl-C (or a request to end) stops a run early; what was played so far is still written.
  varnik::platform::catch_stop_requests();
  // The program's own name, argv[0], is left out.
  auto options = parse_options(std::vector<std::string>(argv + 1, argv + argc));
  if (!options.ok()) return fail(options.error() + " (see --help)", 2);
  const Options& o = options.value();
  // Answered before the module is loaded, so help needs no plug-in.
  if (o.help) {
    std::fputs(usage_text(), stdout);
    return 0;
  }
  auto module = Vst3Module::load(o.plugin);
  if (!module.ok()) return fail(module.error());
  return o.info ? print_info(*module.value()) : run(*module.value(), o);
}
