#pragma once
// One object that is the VST3 component, audio processor and edit controller of an effect with a
// single stereo input, a main stereo output and kAuxOutputBuses auxiliary stereo outputs (off until
// the host turns them on), around a plug-in type.

#include <array>
#include <atomic>
#include <memory>

#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "vst/plugin_factory.hpp"

namespace varnik::vst {

class SingleComponentEffect final : public Steinberg::Vst::IComponent,
                                    public Steinberg::Vst::IAudioProcessor,
                                    public Steinberg::Vst::IEditController {
 public:
  SingleComponentEffect(const ClassDescription& description, std::unique_ptr<Plugin> plugin);

  // FUnknown. Any thread; never allocate.
  Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID interface_id, void** obj) override;
  Steinberg::uint32 PLUGIN_API addRef() override;
  Steinberg::uint32 PLUGIN_API release() override;

  // IPluginBase (shared by component and controller). Set-up (main) thread; may allocate.
  Steinberg::tresult PLUGIN_API initialize(Steinberg::FUnknown* context) override;
  Steinberg::tresult PLUGIN_API terminate() override;

  // IComponent. Set-up (main) thread; the bus and routing queries never allocate; setActive may start
  // the instance's engine and control server (the plug-in's initialize) and so allocates and blocks;
  // setState and getState allocate.
  Steinberg::tresult PLUGIN_API getControllerClassId(Steinberg::TUID class_id) override;
  Steinberg::tresult PLUGIN_API setIoMode(Steinberg::Vst::IoMode mode) override;
  Steinberg::int32 PLUGIN_API getBusCount(Steinberg::Vst::MediaType type,
                                          Steinberg::Vst::BusDirection dir) override;
  Steinberg::tresult PLUGIN_API getBusInfo(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir,
                                           Steinberg::int32 index, Steinberg::Vst::BusInfo& bus) override;
  Steinberg::tresult PLUGIN_API getRoutingInfo(Steinberg::Vst::RoutingInfo& in,
                                               Steinberg::Vst::RoutingInfo& out) override;
  Steinberg::tresult PLUGIN_API activateBus(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir,
                                            Steinberg::int32 index, Steinberg::TBool state) override;
  Steinberg::tresult PLUGIN_API setActive(Steinberg::TBool state) override;
  Steinberg::tresult PLUGIN_API setState(Steinberg::IBStream* state) override;
  Steinberg::tresult PLUGIN_API getState(Steinberg::IBStream* state) override;

  // IAudioProcessor. Set-up (main) thread, except `process`, which is the audio thread's: it never
  // allocates, locks or blocks. The others may allocate.
  Steinberg::tresult PLUGIN_API setBusArrangements(Steinberg::Vst::SpeakerArrangement* inputs,
                                                   Steinberg::int32 num_ins,
                                                   Steinberg::Vst::SpeakerArrangement* outputs,
                                                   Steinberg::int32 num_outs) override;
  Steinberg::tresult PLUGIN_API getBusArrangement(Steinberg::Vst::BusDirection dir, Steinberg::int32 index,
                                                  Steinberg::Vst::SpeakerArrangement& arr) override;
  Steinberg::tresult PLUGIN_API canProcessSampleSize(Steinberg::int32 symbolic_sample_size) override;
  Steinberg::uint32 PLUGIN_API getLatencySamples() override;
  Steinberg::tresult PLUGIN_API setupProcessing(Steinberg::Vst::ProcessSetup& setup) override;
  Steinberg::tresult PLUGIN_API setProcessing(Steinberg::TBool state) override;
  Steinberg::tresult PLUGIN_API process(Steinberg::Vst::ProcessData& data) override;
  Steinberg::uint32 PLUGIN_API getTailSamples() override;

  // IEditController. The host's editor (main) thread; parameter reads and writes are atomic and may
  // also come from other threads; getState-like and view calls allocate, value conversions do not.
  Steinberg::tresult PLUGIN_API setComponentState(Steinberg::IBStream* state) override;
  Steinberg::int32 PLUGIN_API getParameterCount() override;
  Steinberg::tresult PLUGIN_API getParameterInfo(Steinberg::int32 index,
                                                 Steinberg::Vst::ParameterInfo& info) override;
  Steinberg::tresult PLUGIN_API getParamStringByValue(Steinberg::Vst::ParamID id,
                                                      Steinberg::Vst::ParamValue normalized,
                                                      Steinberg::Vst::String128 text) override;
  Steinberg::tresult PLUGIN_API getParamValueByString(Steinberg::Vst::ParamID id, Steinberg::Vst::TChar* text,
                                                      Steinberg::Vst::ParamValue& normalized) override;
  Steinberg::Vst::ParamValue PLUGIN_API
  normalizedParamToPlain(Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue normalized) override;
  Steinberg::Vst::ParamValue PLUGIN_API plainParamToNormalized(Steinberg::Vst::ParamID id,
                                                               Steinberg::Vst::ParamValue plain) override;
  Steinberg::Vst::ParamValue PLUGIN_API getParamNormalized(Steinberg::Vst::ParamID id) override;
  Steinberg::tresult PLUGIN_API setParamNormalized(Steinberg::Vst::ParamID id,
                                                   Steinberg::Vst::ParamValue value) override;
  Steinberg::tresult PLUGIN_API setComponentHandler(Steinberg::Vst::IComponentHandler* handler) override;
  Steinberg::IPlugView* PLUGIN_API createView(Steinberg::FIDString name) override;

 private:
  ~SingleComponentEffect();
  AuxOutputs aux_outputs(Steinberg::Vst::ProcessData& data, std::size_t frames) noexcept;

  const ClassDescription& description_;
  std::unique_ptr<Plugin> plugin_;
  std::atomic<Steinberg::uint32> references_{1};          // any thread
  Steinberg::Vst::ProcessSetup setup_{};                  // set-up thread only
  bool have_setup_ = false;                               // set-up thread only
  Steinberg::Vst::IComponentHandler* handler_ = nullptr;  // editor thread only
  // Which auxiliary outputs the host turned on: set-up thread, while processing is off; read by the
  // audio thread.
  std::array<std::atomic<bool>, kAuxOutputBuses> aux_active_{};
};

}  // namespace varnik::vst
