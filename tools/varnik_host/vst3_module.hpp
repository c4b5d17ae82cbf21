#pragma once
// A VST3 module loaded the way a Linux host loads one, and instances of its first effect class.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "common/transport_snapshot.hpp"
#include "platform/dynamic_library.hpp"
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"

namespace varnik::tools {

struct ClassInfo {
  std::string vendor, url, email;  // the factory's
  std::array<std::uint8_t, 16> class_id{};
  std::string category, name, sub_categories, version, sdk_version;
};

struct ParameterInfo {
  std::uint32_t id = 0;
  std::string title;
  double default_normalized = 0;
};

// One output bus as the effect describes it.
struct OutputBus {
  std::string name;
  bool aux = false;             // an auxiliary output, not the main one
  bool default_active = false;  // on unless the host turns it off
  std::int32_t channels = 0;
};

class HostedEffect;
class RecordingHandler;

class Vst3Module {
 public:
  // PATH: a .vst3 bundle folder or the shared library inside it.
  static common::Result<std::unique_ptr<Vst3Module>, std::string> load(const std::string& path);
  ~Vst3Module();

  // The first class in the audio effect category.
  common::Result<ClassInfo, std::string> effect_class() const;
  // An instance initialised with a host context that tells `host_name` as the application's name.
  common::Result<std::unique_ptr<HostedEffect>, std::string> create(
      const std::string& host_name = "varnik-host") const;

 private:
  Vst3Module(platform::DynamicLibrary library, Steinberg::IPluginFactory* factory);
  platform::DynamicLibrary library_;
  Steinberg::IPluginFactory* factory_;
};

class HostedEffect {
 public:
  // Takes one reference of each; `host` is the context the component was initialised with.
  HostedEffect(Steinberg::Vst::IComponent* component, Steinberg::Vst::IAudioProcessor* processor,
               Steinberg::Vst::IEditController* controller, Steinberg::FUnknown* host);
  ~HostedEffect();

  // Whether the effect accepts this input and output arrangement.
  bool accepts(Steinberg::Vst::SpeakerArrangement in, Steinberg::Vst::SpeakerArrangement out);
  std::vector<ParameterInfo> parameters();
  bool set_parameter(const std::string& title, double plain);

  // The output buses the component announces, in order.
  std::vector<OutputBus> output_buses();
  // Whether the effect accepts a stereo input and these output arrangements.
  bool accepts_outputs(const std::vector<Steinberg::Vst::SpeakerArrangement>& outputs);

  // Stereo set-up and activation, with every auxiliary output on when `aux_outputs`; false when
  // refused.
  bool start(double sample_rate, std::int32_t max_block, bool aux_outputs = false);
  // One block of interleaved stereo in, interleaved stereo out.
  void process(const float* in, float* out, std::size_t frames, const common::TransportSnapshot& transport,
               std::int64_t project_samples, double sample_rate);
  // The auxiliary outputs turned on at start (none without), and the last block of one of them as
  // interleaved stereo.
  std::size_t aux_output_count() const noexcept { return aux_l_.size(); }
  void aux_output(std::size_t index, float* out, std::size_t frames) const;
  void stop();

  // The controller's editor view (one reference, the caller's), or null. UI thread.
  Steinberg::IPlugView* create_view();

  std::optional<std::string> state();
  bool load_state(const std::string& bytes);

  // One turn of the host's UI: it asks the controller for its parameters, as a host's UI does when
  // it draws them. The thread that set the effect up.
  void ui_turn();
  // The calls the effect made to the host's component handler, in order ("setDirty 1", ...). Any
  // thread.
  std::vector<std::string> host_calls() const;

 private:
  Steinberg::Vst::IComponent* component_;
  Steinberg::Vst::IAudioProcessor* processor_;
  Steinberg::Vst::IEditController* controller_;
  RecordingHandler* handler_;
  Steinberg::FUnknown* host_;
  std::vector<float> in_l_, in_r_, out_l_, out_r_;
  std::vector<std::vector<float>> aux_l_, aux_r_;
  bool active_ = false;
};

}  // namespace varnik::tools
