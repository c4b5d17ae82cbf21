// Reading one control message of 1 MiB, in the shapes a local client could choose to make the
// reading slow, against a flat message of the same size (one long string), through the same call.
// A shape beyond the message limits is refused after one pass over its text; one within them is
// parsed in time linear in its length.

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <string>

#include "support/ratio.hpp"
#include "ws_streamer/control_messages.hpp"

namespace {

using varnik::ws_streamer::parse_control_message;

constexpr std::size_t kBytes = 1024 * 1024;

// Repeats `unit` between `head` and `tail` (with `separator` between) up to about kBytes.
std::string fill(const std::string& head, const std::string& unit, const std::string& separator,
                 const std::string& tail) {
  std::string text = head;
  while (text.size() + unit.size() + separator.size() + tail.size() < kBytes) {
    if (text.size() > head.size()) text += separator;
    text += unit;
  }
  return text + tail;
}

const std::string& flat() {
  static const std::string text = R"({"type":"x","s":")" + std::string(kBytes - 24, 'a') + R"("})";
  return text;
}

void run(benchmark::State& state, const std::string& text) {
  for (auto _ : state)
    benchmark::DoNotOptimize(parse_control_message(text));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void BM_ParseFlat(benchmark::State& state) {
  run(state, flat());
}
BENCHMARK(BM_ParseFlat);

// An array of a great many small objects: the shape whose reading grew with the square of its
// length.
void BM_ParseManyObjects(benchmark::State& state) {
  static const std::string text = fill(R"({"type":"peers","esler":[)", "{}", ",", "]}");
  run(state, text);
}
BENCHMARK(BM_ParseManyObjects);

void BM_ParseDeep(benchmark::State& state) {
  static const std::string text = std::string(kBytes / 2, '[') + std::string(kBytes / 2, ']');
  run(state, text);
}
BENCHMARK(BM_ParseDeep);

// As many values as a message may have, each as large as fills 1 MiB: the most work that is
// still read in full.
void BM_ParseObjectsAtTheLimit(benchmark::State& state) {
  static const std::string text = [] {
    const std::size_t objects = varnik::ws_streamer::kMaxMessageValues / 3;
    const std::string unit = R"({"k":")" + std::string(kBytes / objects - 12, 'b') + R"("})";
    std::string t = R"({"type":"peers","esler":[)";
    for (std::size_t i = 0; i < objects; ++i)
      t += (i ? "," : "") + unit;
    return t + "]}";
  }();
  run(state, text);
}
BENCHMARK(BM_ParseObjectsAtTheLimit);

// Numbers and escapes, which the parser reads more slowly than plain string bytes.
void BM_ParseNumbersAtTheLimit(benchmark::State& state) {
  static const std::string text = [] {
    const std::size_t numbers = varnik::ws_streamer::kMaxMessageValues - 4;
    const std::string unit = "1." + std::string(kBytes / numbers - 3, '7');
    std::string t = R"({"type":"x","n":[)";
    for (std::size_t i = 0; i < numbers; ++i)
      t += (i ? "," : "") + unit;
    return t + "]}";
  }();
  run(state, text);
}
BENCHMARK(BM_ParseNumbersAtTheLimit);

void BM_ParseEscapes(benchmark::State& state) {
  static const std::string text = fill(R"({"type":"x","s":")", R"(\u00e7)", "", R"("})");
  run(state, text);
}
BENCHMARK(BM_ParseEscapes);

const bool kGoal = varnik::bench::add_ratio_goal(
    {"control_parse_worst_vs_flat",
     "BM_ParseManyObjects|BM_ParseDeep|BM_ParseObjectsAtTheLimit|BM_ParseNumbersAtTheLimit|BM_ParseEscapes",
     "BM_ParseFlat", 3.0});

}  // namespace
