/*
 * Checks how parse_metronome_settings turns a JSON message into MetronomeSettings. Fields that are
 * missing or of the wrong type take defaults and out-of-range ones are clamped, while the final
 * flag depends on several fields together. A disabled result still carries the parsed values. The
 * table covers parsed text, and a value built in code covers NaN, which JSON text cannot express.
 */
#include "ws_streamer/metronome_message.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "support/metronome_settings_print.hpp"

namespace varnik::ws_streamer {
namespace {

using instance::MetronomeSettings;

TEST(MetronomeSettings, ParsingClampsConvertsAndDecidesWhetherEnabled) {
  struct Case {
    const char* message;
    // The initialisers below are positional: baslangic, fark, kayma, bpm, olcu, ses and, last,
    // whether the metronome is enabled.
    MetronomeSettings expected;
  };
  // To enable, baslangic must be present as a number, but it may be 0; when missing it also reads
  // as 0, yet the result is disabled. An olcu of 12.5 is stored as 12 and still disables, since
  // 12.5 itself is compared, whereas 1.5 is in range and is stored as 1.
  const Case cases[] = {
      {R"({"acik":true,"bpm":120,"olcu":4,"baslangic":1700000000000.5,"fark":-250.25,"kayma":12.5,"ses":1.2})",
       {1700000000000.5, -250.25, 12.5, 120.0f, 4, 1.2f, true}},
      // The enabling ranges, compared before the tempo is narrowed and the bar truncated.
      {R"({"acik":true,"bpm":30,"olcu":1,"baslangic":0})", {0, 0, 0, 30.0f, 1, 0.8f, true}},
      {R"({"acik":true,"bpm":300,"olcu":12,"baslangic":5})", {5, 0, 0, 300.0f, 12, 0.8f, true}},
      {R"({"acik":true,"bpm":29.9,"olcu":4,"baslangic":5})", {5, 0, 0, 29.9f, 4, 0.8f, false}},
      {R"({"acik":true,"bpm":300.5,"olcu":4,"baslangic":5})", {5, 0, 0, 300.5f, 4, 0.8f, false}},
      {R"({"acik":true,"bpm":300.00000000001,"olcu":4,"baslangic":5})", {5, 0, 0, 300.0f, 4, 0.8f, false}},
      {R"({"acik":true,"bpm":120,"olcu":0,"baslangic":5})", {5, 0, 0, 120.0f, 0, 0.8f, false}},
      {R"({"acik":true,"bpm":120,"olcu":12.5,"baslangic":5})", {5, 0, 0, 120.0f, 12, 0.8f, false}},
      {R"({"acik":true,"bpm":120,"olcu":1.5,"baslangic":5})", {5, 0, 0, 120.0f, 1, 0.8f, true}},
      {R"({"bpm":120,"olcu":4,"baslangic":5})", {5, 0, 0, 120.0f, 4, 0.8f, false}},
      {R"({"acik":false,"bpm":120,"olcu":4,"baslangic":5})", {5, 0, 0, 120.0f, 4, 0.8f, false}},
      {R"({"acik":"true","bpm":120,"olcu":4,"baslangic":5})", {5, 0, 0, 120.0f, 4, 0.8f, false}},
      {R"({"acik":1,"bpm":120,"olcu":4,"baslangic":5})", {5, 0, 0, 120.0f, 4, 0.8f, false}},
      {R"({"acik":true,"bpm":120,"olcu":4})", {0, 0, 0, 120.0f, 4, 0.8f, false}},
      {R"({"acik":true,"bpm":120,"olcu":4,"baslangic":"5"})", {0, 0, 0, 120.0f, 4, 0.8f, false}},
      // Wrong types take the defaults.
      {R"({"acik":true,"bpm":"120","olcu":[4],"baslangic":5,"ses":"loud"})", {5, 0, 0, 0.0f, 0, 0.8f, false}},
      // Ranges.
      {R"({"fark":1e9,"kayma":5000,"ses":2,"olcu":1e10})",
       {0, 86400000, 1000, 0.0f, 4294967295u, 1.5f, false}},
      {R"({"fark":-1e9,"kayma":-5000,"ses":-1,"olcu":-3})", {0, -86400000, -1000, 0.0f, 0, 0.0f, false}},
      {R"({"fark":-86400000,"kayma":1000,"ses":1.5})", {0, -86400000, 1000, 0.0f, 0, 1.5f, false}},
      // Not an object at all.
      {R"([1,2,3])", {0, 0, 0, 0.0f, 0, 0.8f, false}},
      {R"(null)", {0, 0, 0, 0.0f, 0, 0.8f, false}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parse_metronome_settings(nlohmann::json::parse(c.message)), c.expected) << c.message;

  // A NaN is no number (only a value built in code can hold one).
  nlohmann::json built = nlohmann::json::parse(R"({"acik":true,"bpm":120,"olcu":4})");
  // A NaN start counts as missing, so it becomes 0 and disables settings that would otherwise be
  // enabled. A NaN volume takes the default 0.8 instead of being clamped to an end of its range.
  built["baslangic"] = std::numeric_limits<double>::quiet_NaN();
  built["ses"] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(parse_metronome_settings(built), (MetronomeSettings{0, 0, 0, 120.0f, 4, 0.8f, false}));
}

}  // namespace
}  // namespace varnik::ws_streamer
