/*
 * Checks how mix messages are told apart from others and how they act on a running engine. Each
 * test gets a fresh fixture with its own engine, and a step's effect is read straight from the
 * engine's shared mix state and from the log file. The handles start without an engine, so a test
 * that wants messages to land must first put the fixture's engine in the slot. The steps of the
 * main test share that one engine, so their order matters: a refused step must show the values
 * left by the one before.
 */
#include "ws_streamer/mix_message.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "akis/ag/engine_state.hpp"
#include "log/debug_log.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace varnik::ws_streamer {
namespace {

using nlohmann::json;

class MixMessage : public ::testing::Test {
 protected:
  MixMessage() { env_.set("LOCALAPPDATA", dir_.path().string()); }

  akis::ag::MixControl& mix() { return *engine_->shared().mix; }

  // Reads the whole log afresh on each call and keeps what follows the first "] " of a line, so
  // the varying prefix does not matter. A file that cannot be opened gives no lines, which is what
  // the steps before the first logged change expect.
  std::vector<std::string> log_lines() const {
    std::ifstream in(log::log_file_path().value());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
      lines.push_back(line.substr(line.find("] ") + 2));
    return lines;
  }

  // Members are destroyed in reverse order, so the fixture lets go of the engine and the handles
  // before the environment is restored and the directory goes.
  test::TempDir dir_;
  test::ScopedEnv env_;
  instance::ControlHandles handles_;
  std::shared_ptr<akis::ag::StreamEngine> engine_ =
      akis::ag::StreamEngine::start(nullptr, akis::ag::EngineSettings{}).value();
};

TEST_F(MixMessage, OnlyTheTwoMixTypesAreMixMessages) {
  for (const char* text : {R"({"type":"ana_seviye"})", R"({"type":"sinirlayici","acik":true})"})
    EXPECT_TRUE(is_mix_message(json::parse(text))) << text;
  for (const char* text : {R"({"type":"oda"})", R"({"type":"Ana_seviye","db":0})", R"({"db":0})", "[]", "5"})
    EXPECT_FALSE(is_mix_message(json::parse(text))) << text;
}

// Each step in turn on one engine: the level and the switch it leaves, and why it was refused.
TEST_F(MixMessage, TakesALevelInItsRangeAndABooleanSwitchAndRefusesTheRest) {
  handles_.engine_slot->engine = engine_;
  const struct {
    const char* message;
    // The level in decibels becomes 10^(db/20): -6 gives 10^-0.3 = 0.5011872, and -60 gives 0.001.
    float gain;  // the master gain after it
    bool limiter;
    const char* refusal;  // nullptr: taken
    const char* line;     // the new log line, if any
  } steps[] = {
      {R"({"type":"ana_seviye","db":-6})", 0.5011872f, true, nullptr, nullptr},
      {R"({"type":"ana_seviye","db":12})", 3.9810717f, true, nullptr, nullptr},
      {R"({"type":"ana_seviye","db":-60})", 0.001f, true, nullptr, nullptr},
      {R"({"type":"ana_seviye","db":0})", 1.0f, true, nullptr, nullptr},
      {R"({"type":"ana_seviye","db":12.5})", 1.0f, true, "\"db\" -60 ile 12 arasinda bir sayi olmali",
       nullptr},
      {R"({"type":"ana_seviye","db":-61})", 1.0f, true, "\"db\" -60 ile 12 arasinda bir sayi olmali",
       nullptr},
      {R"({"type":"ana_seviye","db":"-6"})", 1.0f, true, "\"db\" -60 ile 12 arasinda bir sayi olmali",
       nullptr},
      {R"({"type":"ana_seviye"})", 1.0f, true, "\"db\" -60 ile 12 arasinda bir sayi olmali", nullptr},
      {R"({"type":"sinirlayici","acik":false})", 1.0f, false, nullptr, "[WS] Sinirlayici kapandi"},
      {R"({"type":"sinirlayici","acik":false})", 1.0f, false, nullptr, nullptr},
      {R"({"type":"sinirlayici","acik":1})", 1.0f, false, "\"acik\" true ya da false olmali", nullptr},
      {R"({"type":"sinirlayici"})", 1.0f, false, "\"acik\" true ya da false olmali", nullptr},
      {R"({"type":"sinirlayici","acik":true})", 1.0f, true, nullptr, "[WS] Sinirlayici acildi"},
  };
  // Grows with the steps and is compared with the whole log each time, so a line too many fails as
  // well. The second "acik":false changes nothing and must add no line.
  std::vector<std::string> lines;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.message);
    const std::optional<std::string> refused = take_mix_message(handles_, json::parse(s.message));
    EXPECT_EQ(refused, s.refusal ? std::optional<std::string>(s.refusal) : std::nullopt);
    EXPECT_FLOAT_EQ(mix().master_gain.load(), s.gain);
    EXPECT_EQ(mix().limiter_on.load(), s.limiter);
    if (s.line) lines.push_back(s.line);
    EXPECT_EQ(log_lines(), lines);
  }
  // No JSON text carries these, but a value made in code may.
  for (const double db : {std::numeric_limits<double>::infinity(), std::nan("")}) {
    EXPECT_TRUE(take_mix_message(handles_, json{{"type", "ana_seviye"}, {"db", db}}));
    EXPECT_EQ(mix().master_gain.load(), 1.0f);
  }
}

TEST_F(MixMessage, WithoutAnEngineItIsRefused) {
  // The fixture's engine runs but is not in the slot; its mix must keep the defaults.
  EXPECT_EQ(take_mix_message(handles_, json::parse(R"({"type":"ana_seviye","db":-6})")), "motor yok");
  EXPECT_EQ(take_mix_message(handles_, json::parse(R"({"type":"sinirlayici","acik":false})")), "motor yok");
  EXPECT_EQ(mix().master_gain.load(), 1.0f);
  EXPECT_TRUE(mix().limiter_on.load());
}

}  // namespace
}  // namespace varnik::ws_streamer
