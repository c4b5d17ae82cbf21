/*
 * Runs parse_options over a table of argument lists and compares the exact error text, with an
 * empty text standing for success. It then parses the fullest accepted list again and checks the
 * values that came out, next to the defaults of options left out. A new option or a reworded error
 * needs a row here.
 */
#include "varnik_host/options.hpp"

#include <gtest/gtest.h>

namespace varnik::tools {
namespace {

TEST(VarnikHostOptions, Table) {
  struct Case {
    std::vector<std::string> args;
    std::string error;  // empty: accepted
  } cases[] = {
      {{"p.vst3", "--info"}, ""},
      {{"p.vst3",    "--instances", "2",       "--seconds",   "1.5",       "--rate",
        "44100",     "--block",     "512",     "--fast",      "--input",   "sine:440,clicks:120",
        "--out",     "d",           "--tempo", "97",          "--playing", "--param",
        "gain=0.25", "--state-in",  "a",       "--state-out", "b",         "--aux-outputs"},
       ""},
      {{}, "no plug-in given"},
      {{"p.vst3", "--bogus"}, "unknown option --bogus"},
      {{"p.vst3", "--rate"}, "missing value for --rate"},
      {{"p.vst3", "--rate", "abc"}, "bad value for --rate: abc"},
      {{"p.vst3", "--rate", "100"}, "bad value for --rate: 100"},
      {{"p.vst3", "--block", "0"}, "bad value for --block: 0"},
      {{"p.vst3", "--seconds", "-1"}, "bad value for --seconds: -1"},
      {{"p.vst3", "--param", "gain"}, "bad value for --param (NAME=VALUE): gain"},
      {{"p.vst3", "q.vst3"}, "more than one plug-in given: q.vst3"},
      {{"p.vst3", "--start-at", "123456789"}, ""},
      {{"p.vst3", "--start-at", "-5"}, "bad value for --start-at: -5"},
      {{"p.vst3", "--fast", "--start-at", "5"}, "--start-at needs paced blocks, not --fast"},
      {{"p.vst3", "--host-name"}, "missing value for --host-name"},
  };
  // A failing row does not stop the others. An empty list is printed as "(none)", because back()
  // must not be called on an empty vector.
  for (const auto& c : cases) {
    const auto r = parse_options(c.args);
    EXPECT_EQ(r.ok() ? "" : r.error(), c.error) << (c.args.empty() ? "(none)" : c.args.back());
  }
  // Index 1 is the long accepted row, so rows added to the table must go after it.
  const auto full = parse_options(cases[1].args).value();
  EXPECT_EQ(full.instances, 2u);
  EXPECT_EQ(full.rate, 44100u);
  // One --input value is split at its comma into one entry per source.
  EXPECT_EQ(full.inputs, (std::vector<std::string>{"sine:440", "clicks:120"}));
  ASSERT_EQ(full.params.size(), 1u);
  EXPECT_EQ(full.params[0].second, 0.25);
  EXPECT_TRUE(full.playing && full.fast && full.aux_outputs);
  EXPECT_FALSE(parse_options({"p.vst3"}).value().aux_outputs);
  // No start time is set unless asked for, which is distinct from a start time of 0.
  EXPECT_FALSE(full.start_at_micros);
  EXPECT_EQ(parse_options({"p.vst3", "--start-at", "123456789"}).value().start_at_micros, 123456789);
  // The default name, as the full row gives no --host-name.
  EXPECT_EQ(full.host_name, "varnik-host");
  EXPECT_EQ(parse_options({"p.vst3", "--host-name", "Ardour 8.12"}).value().host_name, "Ardour 8.12");
}

}  // namespace
}  // namespace varnik::tools
