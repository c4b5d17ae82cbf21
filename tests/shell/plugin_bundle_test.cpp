// The plug-in as a host sees it: the real bundle, loaded with dlopen.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "common/version.hpp"
#include "platform/class_id.hpp"
#include "pluginterfaces/vst/vstspeaker.h"
#include "varnik_host/vst3_module.hpp"

namespace varnik::tools {
namespace {

const char* kBundle = VARNIK_BUNDLE_PATH;

std::unique_ptr<Vst3Module> load() {
  auto module = Vst3Module::load(kBundle);
  EXPECT_TRUE(module.ok()) << (module.ok() ? "" : module.error());
  return std::move(module).value();
}

TEST(PluginBundle, FactoryAndClassInformation) {
  const auto module = load();
  const auto info = module->effect_class();
  ASSERT_TRUE(info.ok());
  const ClassInfo& c = info.value();
  EXPECT_EQ(c.vendor, "Varnik");
  EXPECT_EQ(c.url.rfind("https://", 0), 0u);
  EXPECT_FALSE(c.email.empty());
  EXPECT_EQ(c.category, "Audio Module Class");
  EXPECT_EQ(c.name, "Varnik VST Streamer");
  EXPECT_EQ(c.sub_categories, "Fx|Tools");
  EXPECT_EQ(c.version, common::kProductVersion);
  EXPECT_EQ(c.sdk_version, "VST 3.6.14");
  const std::array<std::uint8_t, 16> declared{'V', 'a', 'r', 'n', 'i', 'k', 'V', 's',
                                              't', 'S', 't', 'r', 'e', 'a', 'm', 'r'};
  const std::array<std::uint8_t, 16> com_order{'n', 'r', 'a', 'V', 'k', 'i', 's', 'V',
                                               't', 'S', 't', 'r', 'e', 'a', 'm', 'r'};
  EXPECT_EQ(platform::com_guid_order(declared), com_order);
#if defined(_WIN32)
  EXPECT_EQ(c.class_id, com_order);  // a Windows host reads a COM GUID
#else
  EXPECT_EQ(c.class_id, declared);  // a Linux host takes the declared bytes as they are
#endif
}

TEST(PluginBundle, OnlyTheStereoPairIsAccepted) {
  const auto module = load();  // outlives the effect: Windows unloads a released module at once
  auto effect = module->create().value();
  using namespace Steinberg::Vst;
  EXPECT_TRUE(effect->accepts(SpeakerArr::kStereo, SpeakerArr::kStereo));
  EXPECT_FALSE(effect->accepts(SpeakerArr::kMono, SpeakerArr::kMono));
  EXPECT_FALSE(effect->accepts(SpeakerArr::k51, SpeakerArr::k51));
  EXPECT_FALSE(effect->accepts(SpeakerArr::kStereo, SpeakerArr::kMono));
  const auto params = effect->parameters();
  ASSERT_EQ(params.size(), 1u);
  EXPECT_EQ(params[0].title, "Gain");
  EXPECT_EQ(params[0].default_normalized, 1.0);
}

TEST(PluginBundle, StateIsTheJsonTextAndRoundTrips) {
  const auto module = load();
  auto fresh = module->create().value();
  const std::string version = R"({"version":")" + std::string(common::kProductVersion);
  EXPECT_EQ(fresh->state(), version + R"(","params":{"gain":{"f32":1.0}},"fields":{}})");
  ASSERT_TRUE(fresh->set_parameter("gain", 0.25));
  const auto saved = fresh->state();
  EXPECT_EQ(saved, version + R"(","params":{"gain":{"f32":0.25}},"fields":{}})");
  auto restored = module->create().value();
  ASSERT_TRUE(restored->load_state(*saved));
  EXPECT_EQ(restored->state(), saved);
  EXPECT_FALSE(restored->load_state("not json"));
}

// Output = input x gain when nobody is connected and the metronome is off.
TEST(PluginBundle, OutputIsInputTimesGain) {
  const auto module = load();
  for (const double gain : {1.0, 0.25, 0.0}) {
    auto effect = module->create().value();
    ASSERT_TRUE(effect->set_parameter("gain", gain));
    ASSERT_TRUE(effect->start(48000, 128));
    std::vector<float> in(2 * 128), out(2 * 128);
    for (int block = 0; block < 20; ++block) {
      for (std::size_t i = 0; i < 128; ++i) {
        in[2 * i] =
            static_cast<float>(std::sin(0.01 * static_cast<double>(block * 128 + static_cast<int>(i))));
        in[2 * i + 1] = -in[2 * i];
      }
      effect->process(in.data(), out.data(), 128, {}, block * 128, 48000);
      for (std::size_t i = 0; i < in.size(); ++i)
        ASSERT_FLOAT_EQ(out[i], in[i] * static_cast<float>(gain)) << gain;
    }
  }
}

}  // namespace
}  // namespace varnik::tools
