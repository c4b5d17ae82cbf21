// The plug-in as a host sees it: the real bundle, loaded with dlopen.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "common/version.hpp"
#include "platform/class_id.hpp"
#include "pluginterfaces/vst/vstspeaker.h"
#include "varnik_host/vst3_module.hpp"

namespace varnik::tools {
namespace {

// VARNIK_BUNDLE_PATH is a macro that must reach the compiler as a string; every test loads its
// module from this one path through load().
const char* kBundle = VARNIK_BUNDLE_PATH;

// Returns the loaded module as its sole owner. The check is EXPECT because gtest's ASSERT macros
// return without a value and so cannot be used in a function that returns one. The conditional in
// the message asks for error() only when the load failed.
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
  // rfind with position 0 can match only at the very start, so this is a "begins with" test and
  // the rest of the address stays free to change.
  EXPECT_EQ(c.url.rfind("https://", 0), 0u);
  EXPECT_FALSE(c.email.empty());
  EXPECT_EQ(c.category, "Audio Module Class");
  EXPECT_EQ(c.name, "Varnik VST Streamer");
  EXPECT_EQ(c.sub_categories, "Fx|Tools");
  EXPECT_EQ(c.version, common::kProductVersion);
  EXPECT_EQ(c.sdk_version, "VST 3.6.14");
  const std::array<std::uint8_t, 16> declared{'V', 'a', 'r', 'n', 'i', 'k', 'V', 's',
                                              't', 'S', 't', 'r', 'e', 'a', 'm', 'r'};
  // The first three GUID fields are stored in reversed byte order, the last eight bytes as
  // declared: "Varn" becomes "nraV", "ik" becomes "ki", "Vs" becomes "sV", and "tStreamr" stays.
  const std::array<std::uint8_t, 16> com_order{'n', 'r', 'a', 'V', 'k', 'i', 's', 'V',
                                               't', 'S', 't', 'r', 'e', 'a', 'm', 'r'};
  // Runs on every platform, so a Linux build also checks the reordering that the Windows class id
  // depends on.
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
  // A stereo input does not make up for a mono output: both sides have to be stereo.
  EXPECT_FALSE(effect->accepts(SpeakerArr::kStereo, SpeakerArr::kMono));
  const auto params = effect->parameters();
  ASSERT_EQ(params.size(), 1u);
  EXPECT_EQ(params[0].title, "Gain");
  EXPECT_EQ(params[0].default_normalized, 1.0);
}

// Besides the main output, one stereo output per peer place, off until the host turns it on; every
// arrangement but stereo on all of them is refused, and outputs turned on without peers are silent.
TEST(PluginBundle, SixteenPeerOutputsBesideTheMainOne) {
  const auto module = load();
  auto effect = module->create().value();
  using namespace Steinberg::Vst;
  const auto buses = effect->output_buses();
  ASSERT_EQ(buses.size(), 17u);
  EXPECT_EQ(buses[0].name, "Output");
  EXPECT_FALSE(buses[0].aux);
  EXPECT_TRUE(buses[0].default_active);
  for (std::size_t b = 1; b < buses.size(); ++b) {
    SCOPED_TRACE(b);
    EXPECT_EQ(buses[b].name, "Peer " + std::to_string(b));
    EXPECT_TRUE(buses[b].aux);
    EXPECT_FALSE(buses[b].default_active);
    EXPECT_EQ(buses[b].channels, 2);
  }
  std::vector<SpeakerArrangement> all(17, SpeakerArr::kStereo);
  EXPECT_TRUE(effect->accepts_outputs(all));
  // A list shorter than the 17 buses is accepted as long as its entries are stereo; 18 entries are
  // one too many, and an empty list is refused below.
  EXPECT_TRUE(effect->accepts_outputs({SpeakerArr::kStereo, SpeakerArr::kStereo}));
  EXPECT_FALSE(effect->accepts_outputs(std::vector<SpeakerArrangement>(18, SpeakerArr::kStereo)));
  // Index 16 is the last peer output, so the refusal shows that the check reads the list to its
  // end.
  all[16] = SpeakerArr::kMono;
  EXPECT_FALSE(effect->accepts_outputs(all));
  EXPECT_FALSE(effect->accepts_outputs({}));

  ASSERT_TRUE(effect->start(48000, 128, true));
  ASSERT_EQ(effect->aux_output_count(), 16u);
  // Buffers are interleaved stereo: 128 frames take 256 floats. The aux buffer starts at 1.0, so
  // the silence expected after the first read has to be written by the call.
  std::vector<float> in(256, 0.25f), out(256), aux(256, 1.0f);
  effect->process(in.data(), out.data(), 128, {}, 0, 48000);
  EXPECT_EQ(out[0], 0.25f) << "the main output as without the others";
  for (std::size_t b = 0; b < 16; ++b) {
    effect->aux_output(b, aux.data(), 128);
    EXPECT_EQ(*std::max_element(aux.begin(), aux.end()), 0.0f) << "output " << b + 1;
  }
}

TEST(PluginBundle, StateIsTheJsonTextAndRoundTrips) {
  const auto module = load();
  auto fresh = module->create().value();
  // The raw string stops just after the opening quote of the version value; the literals appended
  // below begin with the closing quote.
  const std::string version = R"({"version":")" + std::string(common::kProductVersion);
  // Compares the whole text, so key order, spacing and the "1.0" number form are all part of what
  // is pinned here.
  EXPECT_EQ(fresh->state(), version + R"(","params":{"gain":{"f32":1.0}},"fields":{}})");
  ASSERT_TRUE(fresh->set_parameter("gain", 0.25));
  const auto saved = fresh->state();
  EXPECT_EQ(saved, version + R"(","params":{"gain":{"f32":0.25}},"fields":{}})");
  auto restored = module->create().value();
  ASSERT_TRUE(restored->load_state(*saved));
  EXPECT_EQ(restored->state(), saved);
  EXPECT_FALSE(restored->load_state("not json"));
}

// The editor takes the host's sizes within 800 x 560 and up; the size chosen is kept in the state
// and is the next view's size, in this instance and in one restored from that state.
TEST(PluginBundle, TheEditorResizesWithinItsBoundsAndTheStateKeepsTheSize) {
  using Steinberg::ViewRect;
  const auto module = load();
  auto effect = module->create().value();
  Steinberg::IPlugView* view = effect->create_view();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->canResize(), Steinberg::kResultTrue);
  ViewRect size;
  ASSERT_EQ(view->getSize(&size), Steinberg::kResultOk);
  EXPECT_EQ(std::pair(size.getWidth(), size.getHeight()), std::pair(1440, 900));

  // Each side is limited on its own to 800..8192 wide and 560..8192 high: 799x2000 becomes
  // 800x2000, with the height untouched, and -5x0 becomes 800x560.
  const struct {
    int width, height;
    int want_width, want_height;
  } cases[] = {
      {1366, 768, 1366, 768}, {800, 560, 800, 560}, {640, 480, 800, 560},
      {799, 2000, 800, 2000}, {-5, 0, 800, 560},    {100000, 100000, 8192, 8192},
  };
  for (const auto& c : cases) {
    // The origin is deliberately not zero: the constraint must move only the right and bottom
    // edges. For 640x480 the rectangle (10, 20, 650, 500) has to become (10, 20, 810, 580).
    ViewRect rect(10, 20, 10 + c.width, 20 + c.height);
    ASSERT_EQ(view->checkSizeConstraint(&rect), Steinberg::kResultTrue);
    EXPECT_EQ(std::tuple(rect.left, rect.top, rect.getWidth(), rect.getHeight()),
              std::tuple(10, 20, c.want_width, c.want_height))
        << c.width << "x" << c.height;
  }
  ViewRect chosen(0, 0, 1280, 700);
  ASSERT_EQ(view->onSize(&chosen), Steinberg::kResultOk);
  // The view is released before the next one is created, so the size can only come back from the
  // effect.
  view->release();

  Steinberg::IPlugView* next = effect->create_view();
  ASSERT_EQ(next->getSize(&size), Steinberg::kResultOk);
  EXPECT_EQ(std::pair(size.getWidth(), size.getHeight()), std::pair(1280, 700));
  next->release();
  const auto saved = effect->state();
  ASSERT_TRUE(saved);
  // The size is kept as "width x height" text under a type tag, and it is the only field in this
  // state.
  EXPECT_NE(saved->find(R"("fields":{"editor_boyutu":{"string":"1280x700"}})"), std::string::npos) << *saved;

  auto restored = module->create().value();
  ASSERT_TRUE(restored->load_state(*saved));
  Steinberg::IPlugView* again = restored->create_view();
  ASSERT_EQ(again->getSize(&size), Steinberg::kResultOk);
  EXPECT_EQ(std::pair(size.getWidth(), size.getHeight()), std::pair(1280, 700));
  again->release();
  // A state from before sizes were kept, or with a size that is no size: the default.
  for (const char* fields :
       {"{}", R"({"editor_boyutu":{"string":"12x"}})", R"({"editor_boyutu":{"u32":5}})"}) {
    // This instance still holds 1280x700 on the first pass, so getting 1440x900 shows that loading
    // a state without a size resets it. An unusable size must not make the load itself fail.
    ASSERT_TRUE(restored->load_state(R"({"version":"1","params":{},"fields":)" + std::string(fields) + "}"));
    Steinberg::IPlugView* old = restored->create_view();
    ASSERT_EQ(old->getSize(&size), Steinberg::kResultOk);
    EXPECT_EQ(std::pair(size.getWidth(), size.getHeight()), std::pair(1440, 900)) << fields;
    old->release();
  }
}

// Output = input x gain when nobody is connected and the metronome is off.
TEST(PluginBundle, OutputIsInputTimesGain) {
  const auto module = load();
  for (const double gain : {1.0, 0.25, 0.0}) {
    auto effect = module->create().value();
    // The gain is set before start and the comparison covers the first block too, so a fade from
    // the default 1.0 would fail here.
    ASSERT_TRUE(effect->set_parameter("gain", gain));
    ASSERT_TRUE(effect->start(48000, 128));
    std::vector<float> in(2 * 128), out(2 * 128);
    for (int block = 0; block < 20; ++block) {
      for (std::size_t i = 0; i < 128; ++i) {
        // The sine runs on across blocks: block 1 begins at sample 128, with the argument 1.28.
        in[2 * i] =
            static_cast<float>(std::sin(0.01 * static_cast<double>(block * 128 + static_cast<int>(i))));
        // The right channel is the left one negated, so swapped or mixed channels show up in the
        // comparison.
        in[2 * i + 1] = -in[2 * i];
      }
      // The position passed in advances with the audio, 128 frames per block, so block 2 starts at
      // 256.
      effect->process(in.data(), out.data(), 128, {}, block * 128, 48000);
      for (std::size_t i = 0; i < in.size(); ++i)
        ASSERT_FLOAT_EQ(out[i], in[i] * static_cast<float>(gain)) << gain;
    }
  }
}

}  // namespace
}  // namespace varnik::tools
