/*
 * Translates the host's VST3 calls into calls on one Plugin, whose ParameterSet is shared by the
 * processor, controller and state code. Automation, setParamNormalized and a loaded state all
 * write that set. setupProcessing only stores the rate and block size, and setActive hands them to
 * the plug-in, so it has to come second. Each audio block applies the automation, copies the input
 * into the output arrays and lets the plug-in overwrite them there. A notifier, shared with the
 * plug-in's UI-turn callback, tells the host of state changes; loading and saving mark the current
 * version as known.
 */
#include "vst/single_component_effect.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "common/text16.hpp"
#include "log/debug_log.hpp"
#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"
#include "pluginterfaces/vst/ivstunits.h"
#include "vst/host_name.hpp"
#include "vst/state_json.hpp"

namespace varnik::vst {

using namespace Steinberg;
using namespace Steinberg::Vst;
using common::from_utf16;
using common::to_utf16;

namespace {

constexpr std::size_t kMaxStateBytes = 1 << 20;  // far beyond any state of ours

// With 16 auxiliary outputs this is 17, and output bus i belongs to auxiliary slot i - 1.
constexpr int32 kOutputBuses = 1 + static_cast<int32>(kAuxOutputBuses);  // the main one first

// A parameter's id is its index in the set, as getParameterInfo hands it out. ParamID is unsigned,
// so the upper bound is the only one to check.
bool in_range(ParamID id, const ParameterSet& p) noexcept {
  return id < p.size();
}

// Fields the host does not mark as valid keep the snapshot's defaults, as does the whole snapshot
// when there is no context.
common::TransportSnapshot transport_of(const ProcessContext* c) noexcept {
  common::TransportSnapshot t;
  if (c == nullptr) return t;
  const bool tempo_valid = (c->state & ProcessContext::kTempoValid) != 0;
  if (tempo_valid) t.tempo = static_cast<float>(c->tempo);
  if ((c->state & ProcessContext::kProjectTimeMusicValid) != 0) {
    t.beats = c->projectTimeMusic;
  } else if (tempo_valid && c->sampleRate > 0) {
    // Without a musical position, beats come from the sample position: at 120 BPM and 48000 Hz,
    // sample 96000 is 2 seconds, so 120 * 2 / 60 = 4 beats.
    t.beats = c->tempo * (static_cast<double>(c->projectTimeSamples) / c->sampleRate) / 60.0;
  }
  t.playing = (c->state & ProcessContext::kPlaying) != 0;
  return t;
}

}  // namespace

// The auxiliary outputs that are on and came with two channels; one that is on but came otherwise
// gets silence in the channels it has.
AuxOutputs SingleComponentEffect::aux_outputs(ProcessData& data, std::size_t frames) noexcept {
  // Every slot starts with null pointers, which tell the plug-in to skip it; only an active bus
  // with two usable channels gets real ones.
  AuxOutputs aux;
  // The host may pass fewer outputs than were declared, or more; neither array is read past its
  // end.
  const int32 count = std::min(data.numOutputs, kOutputBuses);
  for (int32 i = 1; i < count; ++i) {
    const auto b = static_cast<std::size_t>(i - 1);
    if (!aux_active_[b].load(std::memory_order_relaxed)) continue;
    AudioBusBuffers& bus = data.outputs[i];
    if (bus.channelBuffers32 == nullptr) continue;
    const auto channels = static_cast<std::size_t>(std::max<int32>(bus.numChannels, 0));
    if (channels >= 2 && bus.channelBuffers32[0] != nullptr && bus.channelBuffers32[1] != nullptr) {
      aux.buses[b] = {bus.channelBuffers32[0], bus.channelBuffers32[1]};
      // The plug-in will write this bus, so a silence flag left set could make the host ignore the
      // audio.
      bus.silenceFlags = 0;
      continue;
    }
    // The plug-in sees this bus as off and will not write it, so a mono bus, for example, has its
    // one channel cleared here.
    for (std::size_t c = 0; c < channels; ++c) {
      if (bus.channelBuffers32[c] != nullptr) std::fill_n(bus.channelBuffers32[c], frames, 0.0f);
    }
  }
  return aux;
}

// specs_ is declared before values_ and so is initialised first; the array size depends on that
// order.
ParameterSet::ParameterSet(std::vector<ParameterSpec> specs)
    : specs_(std::move(specs)), values_(new std::atomic<float>[specs_.size()]) {
  for (std::size_t i = 0; i < specs_.size(); ++i)
    values_[i].store(specs_[i].default_value);
}

void ParameterSet::set_plain(std::size_t i, float value) noexcept {
  const ParameterSpec& s = specs_[i];
  // NaN is tested first because its comparisons are all false, so clamp would let it through into
  // the stored value.
  values_[i].store(std::isnan(value) ? s.default_value : std::clamp(value, s.min, s.max),
                   std::memory_order_relaxed);
}

float ParameterSet::normalized(std::size_t i) const noexcept {
  const ParameterSpec& s = specs_[i];
  // A range with no width would divide by zero, so it reads as 0. In a range of 0 to 2, a plain
  // 0.5 gives 0.25.
  return s.max > s.min ? (plain(i) - s.min) / (s.max - s.min) : 0.0f;
}

void ParameterSet::set_normalized(std::size_t i, double value) noexcept {
  const ParameterSpec& s = specs_[i];
  // Halfway through a range of -60 to 12 is -60 + 0.5 * 72 = -24. set_plain clamps once more,
  // after the rounding to float.
  set_plain(i, static_cast<float>(s.min + std::clamp(value, 0.0, 1.0) * (s.max - s.min)));
}

// The version callback takes plugin_.get() because the constructor's parameter has been moved from
// by then. It holds a plain pointer, so it must not run after the plug-in is destroyed.
// `description` is kept by reference and has to outlive this object.
SingleComponentEffect::SingleComponentEffect(const ClassDescription& description,
                                             std::unique_ptr<Plugin> plugin)
    : description_(description),
      plugin_(std::move(plugin)),
      notifier_(
          std::make_shared<HostNotifier>([plugin = plugin_.get()] { return plugin->state_version(); })) {
  // The plug-in's callback shares ownership of the notifier, while the notifier only points back
  // at the plug-in, so the two do not keep each other alive.
  plugin_->set_ui_turn([notifier = notifier_] { notifier->deliver(); });
}

SingleComponentEffect::~SingleComponentEffect() = default;

tresult PLUGIN_API SingleComponentEffect::queryInterface(const TUID interface_id, void** obj) {
  if (obj == nullptr) return kInvalidArgument;
  void* found = nullptr;
  if (FUnknownPrivate::iidEqual(interface_id, FUnknown::iid) ||
      FUnknownPrivate::iidEqual(interface_id, IPluginBase::iid) ||
      FUnknownPrivate::iidEqual(interface_id, IComponent::iid)) {
    // FUnknown is inherited through three bases, so a bare cast would be ambiguous. Going through
    // IComponent each time also gives the host the same FUnknown pointer on every query, which COM
    // identity relies on.
    found = static_cast<IComponent*>(this);
  } else if (FUnknownPrivate::iidEqual(interface_id, IAudioProcessor::iid)) {
    found = static_cast<IAudioProcessor*>(this);
  } else if (FUnknownPrivate::iidEqual(interface_id, IEditController::iid)) {
    found = static_cast<IEditController*>(this);
  }
  *obj = found;
  // By now *obj is already null for an unknown interface, and only a successful query adds a
  // reference, which the caller has to release.
  if (!found) return kNoInterface;
  addRef();
  return kResultOk;
}

uint32 PLUGIN_API SingleComponentEffect::addRef() {
  return ++references_;
}

uint32 PLUGIN_API SingleComponentEffect::release() {
  // The count is kept in a local because no member may be touched after the delete. It starts at
  // 1, the creator's reference.
  const uint32 left = --references_;
  if (left == 0) delete this;
  return left;
}

tresult PLUGIN_API SingleComponentEffect::initialize(FUnknown* context) {
  plugin_->host_name(host_name_of(context));
  return kResultOk;
}
tresult PLUGIN_API SingleComponentEffect::terminate() {
  // Drops the reference to the host's handler; UI turns that still come afterwards find none and
  // do nothing.
  notifier_->set_handler(nullptr);
  return kResultOk;
}

tresult PLUGIN_API SingleComponentEffect::getControllerClassId(TUID) {
  // There is no separate controller class to name: the controller is this same object, reached
  // through queryInterface.
  return kNotImplemented;
}
tresult PLUGIN_API SingleComponentEffect::setIoMode(IoMode) {
  return kResultOk;
}

int32 PLUGIN_API SingleComponentEffect::getBusCount(MediaType type, BusDirection dir) {
  if (type != kAudio) return 0;  // no event buses
  return dir == kOutput ? kOutputBuses : 1;
}

tresult PLUGIN_API SingleComponentEffect::getBusInfo(MediaType type, BusDirection dir, int32 index,
                                                     BusInfo& bus) {
  if (type != kAudio || index < 0 || index >= getBusCount(type, dir)) return kInvalidArgument;
  bus.mediaType = kAudio;
  bus.direction = dir;
  bus.channelCount = 2;
  if (index == 0) {
    to_utf16(dir == kInput ? "Input" : "Output", bus.name, 128);
    bus.busType = kMain;
    bus.flags = BusInfo::kDefaultActive;
  } else {
    to_utf16("Peer " + std::to_string(index), bus.name, 128);
    bus.busType = kAux;
    bus.flags = 0;  // off until the host turns it on
  }
  return kResultOk;
}

tresult PLUGIN_API SingleComponentEffect::getRoutingInfo(RoutingInfo&, RoutingInfo&) {
  return kNotImplemented;
}

tresult PLUGIN_API SingleComponentEffect::activateBus(MediaType type, BusDirection dir, int32 index,
                                                      TBool state) {
  if (type != kAudio || index < 0 || index >= getBusCount(type, dir)) return kInvalidArgument;
  // Inputs have a single bus, so an index above 0 is an auxiliary output here; index 1 sets slot
  // 0. Bus 0 is accepted but its state is not recorded.
  if (index > 0)
    aux_active_[static_cast<std::size_t>(index - 1)].store(state != 0, std::memory_order_relaxed);
  return kResultOk;
}

tresult PLUGIN_API SingleComponentEffect::setActive(TBool state) {
  // Deactivating does nothing, and neither does activating before setupProcessing has stored a
  // setup. A negative block size becomes 0 before the cast, which would otherwise turn it into a
  // huge unsigned number.
  if (state && have_setup_) {
    plugin_->initialize(static_cast<float>(setup_.sampleRate),
                        static_cast<std::uint32_t>(std::max<int32>(setup_.maxSamplesPerBlock, 0)));
  }
  return kResultOk;
}

tresult PLUGIN_API SingleComponentEffect::setState(IBStream* state) {
  if (state == nullptr) return kInvalidArgument;
  std::string text;
  char chunk[4096];
  int32 got = 0;
  // The stream may deliver the state in pieces of any size; a read of no bytes, or a failed one,
  // ends it.
  while (state->read(chunk, sizeof chunk, &got) == kResultOk && got > 0) {
    text.append(chunk, static_cast<std::size_t>(got));
    // Checked after each piece, so the text never grows more than one chunk beyond the limit.
    if (text.size() > kMaxStateBytes) return kResultFalse;
  }
  StateFields fields;
  if (!read_state(text, plugin_->params(), &fields)) return kResultFalse;
  plugin_->restore_state_fields(fields);
  // This has to follow the restore: marking earlier would leave the version growth caused by
  // loading to be reported as a user's change.
  notifier_->mark_seen();  // the host's own state: nothing changed since
  return kResultOk;
}

tresult PLUGIN_API SingleComponentEffect::getState(IBStream* state) {
  if (state == nullptr) return kInvalidArgument;
  const auto text = write_state(description_.plugin_version, plugin_->params(), plugin_->state_fields());
  if (!text) {
    log::debug_log().lib("Could not format as JSON");
    return kResultFalse;
  }
  int32 written = 0;
  const tresult r = state->write(const_cast<char*>(text->data()), static_cast<int32>(text->size()), &written);
  // A short write counts as a failure and leaves the version unmarked, so a pending change is
  // still reported to the host.
  if (r != kResultOk || written != static_cast<int32>(text->size())) return kResultFalse;
  notifier_->mark_seen();  // the host has it now
  return kResultOk;
}

tresult PLUGIN_API SingleComponentEffect::setBusArrangements(SpeakerArrangement* inputs, int32 num_ins,
                                                             SpeakerArrangement* outputs, int32 num_outs) {
  // Stereo everywhere: the input, the main output and any of the auxiliary ones that follow it (a
  // host may leave out the ones after those it gives).
  if (num_ins != 1 || num_outs < 1 || num_outs > kOutputBuses || inputs == nullptr || outputs == nullptr ||
      inputs[0] != SpeakerArr::kStereo)
    return kResultFalse;
  const bool stereo =
      std::all_of(outputs, outputs + num_outs, [](SpeakerArrangement a) { return a == SpeakerArr::kStereo; });
  return stereo ? kResultTrue : kResultFalse;
}

tresult PLUGIN_API SingleComponentEffect::getBusArrangement(BusDirection dir, int32 index,
                                                            SpeakerArrangement& arr) {
  if (index < 0 || index >= getBusCount(kAudio, dir)) return kInvalidArgument;
  arr = SpeakerArr::kStereo;
  return kResultOk;
}

tresult PLUGIN_API SingleComponentEffect::canProcessSampleSize(int32 size) {
  return size == kSample32 ? kResultTrue : kResultFalse;
}

uint32 PLUGIN_API SingleComponentEffect::getLatencySamples() {
  return 0;
}
uint32 PLUGIN_API SingleComponentEffect::getTailSamples() {
  return kNoTail;
}

tresult PLUGIN_API SingleComponentEffect::setupProcessing(ProcessSetup& setup) {
  if (setup.symbolicSampleSize != kSample32) return kResultFalse;
  // Only stored here; the plug-in learns of a new rate or block size at the next setActive(true).
  setup_ = setup;
  have_setup_ = true;
  return kResultOk;
}

tresult PLUGIN_API SingleComponentEffect::setProcessing(TBool) {
  return kResultOk;
}

tresult PLUGIN_API SingleComponentEffect::process(ProcessData& data) {
  ParameterSet& params = plugin_->params();
  // Parameters are applied before the buffers are checked, so a call that carries changes but no
  // audio still takes effect.
  if (IParameterChanges* changes = data.inputParameterChanges) {
    const int32 count = changes->getParameterCount();
    for (int32 i = 0; i < count; ++i) {
      IParamValueQueue* queue = changes->getParameterData(i);
      if (queue == nullptr || !in_range(queue->getParameterId(), params) || queue->getPointCount() <= 0)
        continue;
      int32 offset = 0;
      ParamValue value = 0;
      // Only the queue's last point counts, and it holds for the whole block: with points at
      // frames 0 and 100 of 256, the value from frame 100 applies from frame 0 on.
      if (queue->getPoint(queue->getPointCount() - 1, offset, value) == kResultOk) {
        params.set_normalized(queue->getParameterId(), value);
      }
    }
  }
  if (data.numOutputs < 1 || data.outputs == nullptr || data.symbolicSampleSize != kSample32)
    return kResultOk;
  AudioBusBuffers& out = data.outputs[0];
  if (out.channelBuffers32 == nullptr || data.numSamples < 0) return kResultOk;
  const auto frames = static_cast<std::size_t>(data.numSamples);
  const auto channels = static_cast<std::size_t>(std::max<int32>(out.numChannels, 0));
  // The plug-in works in place: the input goes into the output arrays first.
  if (data.numInputs >= 1 && data.inputs != nullptr && data.inputs[0].channelBuffers32 != nullptr) {
    const AudioBusBuffers& in = data.inputs[0];
    for (std::size_t c = 0; c < channels; ++c) {
      float* dst = out.channelBuffers32[c];
      // An input with fewer channels than the output leaves the rest silent: mono into stereo
      // fills the left and clears the right.
      const float* src = c < static_cast<std::size_t>(in.numChannels) ? in.channelBuffers32[c] : nullptr;
      if (dst == nullptr) continue;
      if (src == nullptr) {
        // A host that processes in place passes the same array twice and needs no copy; memmove
        // also copes with arrays that partly overlap.
        std::fill_n(dst, frames, 0.0f);
      } else if (src != dst) {
        std::memmove(dst, src, frames * sizeof(float));
      }
    }
  }
  plugin_->process(out.channelBuffers32, channels, frames, transport_of(data.processContext),
                   aux_outputs(data, frames));
  return kResultOk;
}

tresult PLUGIN_API SingleComponentEffect::setComponentState(IBStream*) {
  return kResultOk;
}

int32 PLUGIN_API SingleComponentEffect::getParameterCount() {
  // Hosts ask for this on the UI thread, so it serves as a chance to report changes; a plain query
  // can therefore call back into the host.
  notifier_->deliver();
  return static_cast<int32>(plugin_->params().size());
}

tresult PLUGIN_API SingleComponentEffect::getParameterInfo(int32 index, ParameterInfo& info) {
  const ParameterSet& params = plugin_->params();
  if (index < 0 || static_cast<std::size_t>(index) >= params.size()) return kInvalidArgument;
  const ParameterSpec& s = params.spec(static_cast<std::size_t>(index));
  // The index doubles as the id in every other call, so reordering the plug-in's specs changes
  // which parameter the host's automation drives.
  info.id = static_cast<ParamID>(index);
  to_utf16(s.name, info.title, 128);
  to_utf16(s.name, info.shortTitle, 128);
  to_utf16("", info.units, 128);
  // Zero steps means a continuous parameter in VST3.
  info.stepCount = 0;
  info.defaultNormalizedValue = s.max > s.min ? (s.default_value - s.min) / (s.max - s.min) : 0.0;
  info.unitId = kRootUnitId;
  info.flags = ParameterInfo::kCanAutomate;
  return kResultOk;
}

tresult PLUGIN_API SingleComponentEffect::getParamStringByValue(ParamID id, ParamValue normalized,
                                                                String128 text) {
  if (!in_range(id, plugin_->params())) return kInvalidArgument;
  const double plain = normalizedParamToPlain(id, normalized);
  char buffer[64];
  // As a float, 0.1 is written "0.1"; as a double the same value would show its rounding digits.
  // to_chars adds no terminator, hence the explicit length, and a failure gives empty text.
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, static_cast<float>(plain));
  to_utf16(std::string_view(buffer, ec == std::errc() ? static_cast<std::size_t>(end - buffer) : 0), text,
           128);
  return kResultOk;
}

tresult PLUGIN_API SingleComponentEffect::getParamValueByString(ParamID id, TChar* text,
                                                                ParamValue& normalized) {
  if (!in_range(id, plugin_->params()) || text == nullptr) return kInvalidArgument;
  const std::string s = from_utf16(text, 128);
  double plain = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), plain);
  // Parsing stops at the first character that is not part of the number, so "0.5 dB" reads as 0.5,
  // while text that does not start with a number is refused.
  if (ec != std::errc() || end == s.data()) return kResultFalse;
  // Typed values outside the range are clamped: "3" in a range of 0 to 2 gives 1.0.
  normalized = plainParamToNormalized(id, plain);
  return kResultOk;
}

// A pure conversion that leaves the stored value alone. It uses the same formula as
// ParameterSet::set_normalized, and the two must stay in step or the host would show other values
// than the plug-in uses.
ParamValue PLUGIN_API SingleComponentEffect::normalizedParamToPlain(ParamID id, ParamValue normalized) {
  if (!in_range(id, plugin_->params())) return 0;
  const ParameterSpec& s = plugin_->params().spec(id);
  return s.min + std::clamp(normalized, 0.0, 1.0) * (s.max - s.min);
}

ParamValue PLUGIN_API SingleComponentEffect::plainParamToNormalized(ParamID id, ParamValue plain) {
  if (!in_range(id, plugin_->params())) return 0;
  const ParameterSpec& s = plugin_->params().spec(id);
  // The inverse of normalizedParamToPlain, with the same zero for a range without width as
  // ParameterSet::normalized.
  return s.max > s.min ? std::clamp((plain - s.min) / (s.max - s.min), 0.0, 1.0) : 0.0;
}

ParamValue PLUGIN_API SingleComponentEffect::getParamNormalized(ParamID id) {
  return in_range(id, plugin_->params()) ? plugin_->params().normalized(id) : 0.0;
}

tresult PLUGIN_API SingleComponentEffect::setParamNormalized(ParamID id, ParamValue value) {
  if (!in_range(id, plugin_->params())) return kInvalidArgument;
  // Writes the same atomic value as the automation in process, so whichever comes last wins.
  plugin_->params().set_normalized(id, value);
  return kResultOk;
}

tresult PLUGIN_API SingleComponentEffect::setComponentHandler(IComponentHandler* handler) {
  handler_ = handler;
  notifier_->set_handler(handler);
  // Comes after set_handler so that a change made before the host gave its handler is reported at
  // once.
  notifier_->deliver();
  return kResultOk;
}

IPlugView* PLUGIN_API SingleComponentEffect::createView(FIDString) {
  notifier_->deliver();
  // The requested view name is not looked at; the result is null when the plug-in has no editor.
  return plugin_->create_editor();
}

}  // namespace varnik::vst
