/*
 * Loads a VST3 plug-in library, finds its audio effect class and runs instances of it on stereo
 * audio. Control goes from Vst3Module::load, which starts the module and takes its factory,
 * through create, which makes and initialises one component, to a HostedEffect that holds the
 * component, processor, controller, handler and host context until it is destroyed. Audio needs
 * start before process, because start agrees the buses and sizes the buffers that process and
 * aux_output share. The effect's code lives in the module's library, so a Vst3Module has to
 * outlive the effects it made.
 */
#include "varnik_host/vst3_module.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "common/text16.hpp"
#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/vst/ivsthostapplication.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"

namespace varnik::tools {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// An in-memory stream for state.
class ByteStream final : public IBStream {
 public:
  explicit ByteStream(std::string bytes = {}) : bytes_(std::move(bytes)) {}
  tresult PLUGIN_API queryInterface(const TUID interface_id, void** obj) override {
    if (FUnknownPrivate::iidEqual(interface_id, FUnknown::iid) ||
        FUnknownPrivate::iidEqual(interface_id, IBStream::iid)) {
      *obj = this;
      addRef();
      return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
  }
  uint32 PLUGIN_API addRef() override { return ++refs_; }
  uint32 PLUGIN_API release() override { return --refs_; }  // lives on the stack of its user
  // Hands over what is left when fewer than n bytes remain and still reports kResultOk: 4 asked
  // with 1 left copies 1, and at the end it copies 0. The caller has to look at `got` to notice a
  // short read.
  tresult PLUGIN_API read(void* buffer, int32 n, int32* got) override {
    const auto k = std::min<std::size_t>(static_cast<std::size_t>(std::max(n, 0)), bytes_.size() - at_);
    std::memcpy(buffer, bytes_.data() + at_, k);
    at_ += k;
    if (got) *got = static_cast<int32>(k);
    return kResultOk;
  }
  // Overwrites what lies at the position and appends the rest. With 10 bytes held, the position at
  // 8 and n = 5, the last 2 bytes give way to 5 new ones and the stream holds 13.
  tresult PLUGIN_API write(void* buffer, int32 n, int32* written) override {
    bytes_.replace(at_, std::min<std::size_t>(static_cast<std::size_t>(n), bytes_.size() - at_),
                   static_cast<const char*>(buffer), static_cast<std::size_t>(n));
    at_ += static_cast<std::size_t>(n);
    if (written) *written = n;
    return kResultOk;
  }
  // A mode other than "set" and "current" counts from the end. A target below 0 or beyond the end
  // is refused and leaves the position alone, so no gap can arise; the end itself is allowed, and
  // a write there appends.
  tresult PLUGIN_API seek(int64 pos, int32 mode, int64* result) override {
    const auto base = mode == kIBSeekSet   ? 0
                      : mode == kIBSeekCur ? static_cast<int64>(at_)
                                           : static_cast<int64>(bytes_.size());
    const int64 to = base + pos;
    if (to < 0 || to > static_cast<int64>(bytes_.size())) return kInvalidArgument;
    at_ = static_cast<std::size_t>(to);
    if (result) *result = to;
    return kResultOk;
  }
  tresult PLUGIN_API tell(int64* pos) override {
    if (pos) *pos = static_cast<int64>(at_);
    return kResultOk;
  }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
  // Must stay at or below bytes_.size(), since the unsigned subtractions in read and write would
  // wrap otherwise.
  std::size_t at_ = 0;
  std::atomic<uint32> refs_{1};
};

// Where a bundle keeps its module, and the module's entry points, on this system.
#if defined(_WIN32)
constexpr const char* kModuleFolder = "x86_64-win";
constexpr const char* kModuleExtension = ".vst3";
constexpr const char* kEntryName = "InitDll";
constexpr const char* kExitName = "ExitDll";
using Entry = bool (*)();
bool call_entry(Entry entry) {
  return entry();
}
#else
constexpr const char* kModuleFolder = "x86_64-linux";
constexpr const char* kModuleExtension = ".so";
constexpr const char* kEntryName = "ModuleEntry";
constexpr const char* kExitName = "ModuleExit";
using Entry = bool (*)(void*);
// The entry point takes an argument here and none on Windows; this wrapper lets load call either
// in the same way.
bool call_entry(Entry entry) {
  return entry(nullptr);
}
#endif

// Turns a bundle folder into the path of the library inside it and returns any other path as it
// is. On Linux, Foo.vst3 becomes Foo.vst3/Contents/x86_64-linux/Foo.so, so the library has to bear
// the bundle's name without its extension. Whether the result exists is for load to check.
std::string library_path(const std::string& path) {
  namespace fs = std::filesystem;
  if (fs::is_directory(path)) {
    const fs::path bundle(path);
    return (bundle / "Contents" / kModuleFolder / (bundle.stem().string() + kModuleExtension)).string();
  }
  return path;
}

}  // namespace

// The host context: the application's name.
class HostApplication final : public IHostApplication {
 public:
  explicit HostApplication(const std::string& name) { common::to_utf16(name, name_, 128); }
  tresult PLUGIN_API queryInterface(const TUID interface_id, void** obj) override {
    if (FUnknownPrivate::iidEqual(interface_id, FUnknown::iid) ||
        FUnknownPrivate::iidEqual(interface_id, IHostApplication::iid)) {
      *obj = static_cast<IHostApplication*>(this);
      addRef();
      return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
  }
  uint32 PLUGIN_API addRef() override { return ++refs_; }
  // The count starts at 1 for whoever made the object, and the last release deletes it, so it has
  // to be created with new. `left` is a local copy because the member is gone after the delete.
  uint32 PLUGIN_API release() override {
    const uint32 left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  tresult PLUGIN_API getName(String128 name) override {
    // Copies all 128 units whatever the name's length, so `name` must have room for a full
    // String128.
    std::copy(std::begin(name_), std::end(name_), name);
    return kResultOk;
  }
  // This context makes no objects for the plug-in. `obj` is still cleared, so that a caller that
  // ignores the result finds null and not a stale pointer.
  tresult PLUGIN_API createInstance(TUID, TUID, void** obj) override {
    *obj = nullptr;
    return kNotImplemented;
  }

 private:
  String128 name_{};
  std::atomic<uint32> refs_{1};
};

// The host's component handler: records every call the effect makes to it.
class RecordingHandler final : public IComponentHandler, public IComponentHandler2 {
 public:
  // Both bases derive from FUnknown, so the object holds two of them and each interface needs its
  // own cast. FUnknown is answered through IComponentHandler every time, which gives callers one
  // stable pointer to compare identities with.
  tresult PLUGIN_API queryInterface(const TUID interface_id, void** obj) override {
    if (FUnknownPrivate::iidEqual(interface_id, FUnknown::iid) ||
        FUnknownPrivate::iidEqual(interface_id, IComponentHandler::iid)) {
      *obj = static_cast<IComponentHandler*>(this);
    } else if (FUnknownPrivate::iidEqual(interface_id, IComponentHandler2::iid)) {
      *obj = static_cast<IComponentHandler2*>(this);
    } else {
      *obj = nullptr;
      return kNoInterface;
    }
    addRef();
    return kResultOk;
  }
  uint32 PLUGIN_API addRef() override { return ++refs_; }
  uint32 PLUGIN_API release() override {
    const uint32 left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  tresult PLUGIN_API beginEdit(ParamID id) override { return note("beginEdit " + std::to_string(id)); }
  // std::to_string writes six decimals, so id 7 at 0.5 is recorded as "performEdit 7 0.500000".
  tresult PLUGIN_API performEdit(ParamID id, ParamValue value) override {
    return note("performEdit " + std::to_string(id) + " " + std::to_string(value));
  }
  tresult PLUGIN_API endEdit(ParamID id) override { return note("endEdit " + std::to_string(id)); }
  tresult PLUGIN_API restartComponent(int32 flags) override {
    return note("restartComponent " + std::to_string(flags));
  }
  tresult PLUGIN_API setDirty(TBool state) override {
    return note(std::string("setDirty ") + (state ? "1" : "0"));
  }
  tresult PLUGIN_API requestOpenEditor(FIDString name) override {
    return note(std::string("requestOpenEditor ") + (name ? name : ""));
  }
  tresult PLUGIN_API startGroupEdit() override { return note("startGroupEdit"); }
  tresult PLUGIN_API finishGroupEdit() override { return note("finishGroupEdit"); }

  // Returns a copy made under the lock, so the caller can go through it while the effect adds more
  // calls from another thread.
  std::vector<std::string> calls() const {
    std::lock_guard guard(mutex_);
    return calls_;
  }

 private:
  // Each recorded call ends here and is answered with kResultOk, so the effect sees a host that
  // agrees to everything. Nothing is acted upon: a restartComponent request, for instance, leaves
  // a line and no more.
  tresult note(std::string call) {
    std::lock_guard guard(mutex_);
    calls_.push_back(std::move(call));
    return kResultOk;
  }
  std::atomic<uint32> refs_{1};
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

common::Result<std::unique_ptr<Vst3Module>, std::string> Vst3Module::load(const std::string& path) {
  if (!std::filesystem::exists(path)) return "no such plug-in: " + path;
  // An absolute path, so that the loader does not search its library path for a bare name.
  const std::string so = std::filesystem::absolute(library_path(path)).string();
  if (!std::filesystem::exists(so)) return "not a VST3 bundle (no " + so + ")";
  auto library = platform::DynamicLibrary::open(so);
  if (!library.ok()) return "not a VST3 module: " + library.error();
  using GetFactory = IPluginFactory* (*)();
  const auto entry = reinterpret_cast<Entry>(library.value().symbol(kEntryName));
  // Looked up before the entry point is called, so a library without a factory function is turned
  // away without being started.
  const auto get_factory = reinterpret_cast<GetFactory>(library.value().symbol("GetPluginFactory"));
  if (get_factory == nullptr) return "not a VST3 module: " + so + " has no GetPluginFactory";
  // A missing entry point is tolerated, but one that returns false ends the load. It has to run
  // before get_factory, since a module may do its set-up there.
  if (entry != nullptr && !call_entry(entry))
    return std::string("the module refused to start (") + kEntryName + ")";
  IPluginFactory* factory = get_factory();
  if (factory == nullptr) return std::string("the module gave no factory");
  // The factory reference passes to the new object, whose destructor releases it.
  return std::unique_ptr<Vst3Module>(new Vst3Module(std::move(library).value(), factory));
}

Vst3Module::Vst3Module(platform::DynamicLibrary library, IPluginFactory* factory)
    : library_(std::move(library)), factory_(factory) {}

// The factory is released while the module is still started, and the exit function runs while
// library_ is still held, as members are destroyed only after this body. A module without an exit
// function is left at that.
Vst3Module::~Vst3Module() {
  factory_->release();
  using Exit = bool (*)();
  if (const auto exit = reinterpret_cast<Exit>(library_.symbol(kExitName))) exit();
}

common::Result<ClassInfo, std::string> Vst3Module::effect_class() const {
  ClassInfo info;
  PFactoryInfo f{};
  factory_->getFactoryInfo(&f);
  info.vendor = f.vendor;
  info.url = f.url;
  info.email = f.email;
  // f2 stays null when the factory lacks this interface, and the sub-categories, version and SDK
  // version then stay empty. A successful query adds a reference, which is why both ways out of
  // the search release it.
  IPluginFactory2* f2 = nullptr;
  factory_->queryInterface(IPluginFactory2::iid, reinterpret_cast<void**>(&f2));
  for (int32 i = 0; i < factory_->countClasses(); ++i) {
    PClassInfo c{};
    if (factory_->getClassInfo(i, &c) != kResultOk || std::strcmp(c.category, kVstAudioEffectClass) != 0)
      continue;
    std::memcpy(info.class_id.data(), c.cid, 16);
    info.category = c.category;
    info.name = c.name;
    if (f2 != nullptr) {
      PClassInfo2 c2{};
      if (f2->getClassInfo2(i, &c2) == kResultOk) {
        info.sub_categories = c2.subCategories;
        info.version = c2.version;
        info.sdk_version = c2.sdkVersion;
      }
      f2->release();
    }
    return info;
  }
  if (f2 != nullptr) f2->release();
  return std::string("the module has no audio effect class");
}

common::Result<std::unique_ptr<HostedEffect>, std::string> Vst3Module::create(
    const std::string& host_name) const {
  const auto info = effect_class();
  if (!info.ok()) return info.error();
  TUID cid;
  std::memcpy(cid, info.value().class_id.data(), 16);
  IComponent* component = nullptr;
  if (factory_->createInstance(cid, IComponent::iid, reinterpret_cast<void**>(&component)) != kResultOk ||
      component == nullptr) {
    return std::string("the factory could not create the effect");
  }
  // Starts with one reference, which passes to HostedEffect on success and is dropped by hand on
  // the failure path below.
  auto* host = new HostApplication(host_name);
  component->initialize(host);
  IAudioProcessor* processor = nullptr;
  component->queryInterface(IAudioProcessor::iid, reinterpret_cast<void**>(&processor));
  // The controller is looked for on the component object itself. If it is not there, the pointer
  // stays null and HostedEffect runs without parameters and without an editor view.
  IEditController* controller = nullptr;
  component->queryInterface(IEditController::iid, reinterpret_cast<void**>(&controller));
  // Undoes the steps so far in reverse: the component is terminated before its release, and the
  // host context goes last because the component was initialised with it and may use it until
  // then.
  if (processor == nullptr) {
    if (controller) controller->release();
    component->terminate();
    component->release();
    host->release();
    return std::string("the effect has no audio processor");
  }
  return std::make_unique<HostedEffect>(component, processor, controller, host);
}

HostedEffect::HostedEffect(IComponent* component, IAudioProcessor* processor, IEditController* controller,
                           FUnknown* host)
    : component_(component),
      processor_(processor),
      controller_(controller),
      handler_(new RecordingHandler()),
      host_(host) {
  // The effect may call the handler from here on. handler_ keeps its own reference besides any the
  // controller takes, so host_calls works for the whole life of this object.
  if (controller_) controller_->setComponentHandler(handler_);
}

// Processing stops before anything is let go. The handler is detached from the controller before
// both are released, and the component is terminated only once the controller and processor
// references are back. host_ goes last, as the component may use its context up to terminate.
HostedEffect::~HostedEffect() {
  stop();
  if (controller_) {
    controller_->setComponentHandler(nullptr);
    controller_->release();
  }
  handler_->release();
  processor_->release();
  component_->terminate();
  component_->release();
  host_->release();
}

bool HostedEffect::accepts(SpeakerArrangement in, SpeakerArrangement out) {
  return processor_->setBusArrangements(&in, 1, &out, 1) == kResultTrue;
}

// Empty without a controller. A parameter whose info cannot be read is left out, so a position in
// the result need not equal the controller's index; use the id to address a parameter.
std::vector<ParameterInfo> HostedEffect::parameters() {
  std::vector<ParameterInfo> out;
  if (!controller_) return out;
  for (int32 i = 0; i < controller_->getParameterCount(); ++i) {
    // Qualified because the plain name means this namespace's own ParameterInfo, which hides the
    // SDK's.
    Vst::ParameterInfo p{};
    if (controller_->getParameterInfo(i, p) != kResultOk) continue;
    out.push_back({p.id, common::from_utf16(p.title, 128), p.defaultNormalizedValue});
  }
  return out;
}

// Only the effect's titles are lowered, so `title` has to come in lower case: "gain" finds "Gain",
// while "Gain" finds nothing. The first match wins. The controller converts the plain value to its
// 0 to 1 range. Without a controller the list is empty, so the loop body never meets a null
// controller_.
bool HostedEffect::set_parameter(const std::string& title, double plain) {
  for (const auto& p : parameters()) {
    std::string lower = p.title;
    for (auto& ch : lower)
      ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (lower != title) continue;
    controller_->setParamNormalized(p.id, controller_->plainParamToNormalized(p.id, plain));
    return true;
  }
  return false;
}

std::vector<OutputBus> HostedEffect::output_buses() {
  std::vector<OutputBus> out;
  const int32 count = component_->getBusCount(kAudio, kOutput);
  for (int32 i = 0; i < count; ++i) {
    BusInfo info{};
    if (component_->getBusInfo(kAudio, kOutput, i, info) != kResultOk) continue;
    out.push_back({common::from_utf16(info.name, 128), info.busType == kAux,
                   (info.flags & BusInfo::kDefaultActive) != 0, info.channelCount});
  }
  return out;
}

bool HostedEffect::accepts_outputs(const std::vector<SpeakerArrangement>& outputs) {
  SpeakerArrangement in = SpeakerArr::kStereo;
  // A copy, because setBusArrangements takes pointers to non-const arrangements.
  std::vector<SpeakerArrangement> outs = outputs;
  return processor_->setBusArrangements(&in, 1, outs.data(), static_cast<int32>(outs.size())) == kResultTrue;
}

// The order follows the VST3 life cycle: bus arrangements and processing set-up are settled while
// the component is inactive, then the buses are turned on, then the component, and processing
// comes last. A refused arrangement or set-up returns before anything is activated.
bool HostedEffect::start(double sample_rate, int32 max_block, bool aux_outputs) {
  // Without aux_outputs just the main bus is proposed, however many the effect has. A component
  // with no output bus at all gives 0 here when they are wanted, and start fails.
  const auto buses = static_cast<std::size_t>(aux_outputs ? component_->getBusCount(kAudio, kOutput) : 1);
  if (buses < 1 || !accepts_outputs(std::vector<SpeakerArrangement>(buses, SpeakerArr::kStereo)))
    return false;
  ProcessSetup setup{kRealtime, kSample32, max_block, sample_rate};
  if (processor_->setupProcessing(setup) != kResultOk) return false;
  component_->activateBus(kAudio, kInput, 0, true);
  for (std::size_t i = 0; i < buses; ++i)
    component_->activateBus(kAudio, kOutput, static_cast<int32>(i), true);
  component_->setActive(true);
  processor_->setProcessing(true);
  active_ = true;
  const auto n = static_cast<std::size_t>(max_block);
  in_l_.assign(n, 0), in_r_.assign(n, 0), out_l_.assign(n, 0), out_r_.assign(n, 0);
  // One buffer pair for each bus after the main one: 3 buses give 2 pairs, and aux_output_count
  // reports 2.
  aux_l_.assign(buses - 1, std::vector<float>(n, 0.0f));
  aux_r_.assign(buses - 1, std::vector<float>(n, 0.0f));
  return true;
}

// `index` must be below aux_output_count. Frames beyond the buffer's size are left untouched in
// `out`. Ask for no more frames than the last process call had, because the buffers are not
// cleared and hold older samples after that point.
void HostedEffect::aux_output(std::size_t index, float* out, std::size_t frames) const {
  const std::size_t n = std::min(frames, aux_l_[index].size());
  for (std::size_t i = 0; i < n; ++i)
    out[2 * i] = aux_l_[index][i], out[2 * i + 1] = aux_r_[index][i];
}

void HostedEffect::process(const float* in, float* out, std::size_t frames,
                           const common::TransportSnapshot& t, std::int64_t project_samples,
                           double sample_rate) {
  // All buffers grow together, since the loops and channel pointers below count on each having
  // room for `frames`.
  if (frames > in_l_.size()) {  // a block beyond the announced largest: the host's business to avoid
    in_l_.resize(frames), in_r_.resize(frames), out_l_.resize(frames), out_r_.resize(frames);
    for (auto& v : aux_l_)
      v.resize(frames);
    for (auto& v : aux_r_)
      v.resize(frames);
  }
  // VST3 wants one array per channel, so L0 R0 L1 R1 is split into L0 L1 and R0 R1. The input is
  // copied in full before `out` is written, so the two may be the same buffer.
  for (std::size_t i = 0; i < frames; ++i)
    in_l_[i] = in[2 * i], in_r_[i] = in[2 * i + 1];
  float* ins[2] = {in_l_.data(), in_r_.data()};
  float* outs[2] = {out_l_.data(), out_r_.data()};
  // The main output first, then the auxiliary ones turned on at start.
  std::vector<std::array<float*, 2>> aux_channels(aux_l_.size());
  // Sized in one go, as is aux_channels: the bus structures keep pointers into aux_channels, which
  // a later reallocation would leave dangling.
  std::vector<AudioBusBuffers> out_buses(1 + aux_l_.size());
  AudioBusBuffers in_bus{};
  in_bus.numChannels = 2;
  in_bus.channelBuffers32 = ins;
  out_buses[0].numChannels = 2;
  out_buses[0].channelBuffers32 = outs;
  for (std::size_t b = 0; b < aux_l_.size(); ++b) {
    aux_channels[b] = {aux_l_[b].data(), aux_r_[b].data()};
    out_buses[1 + b].numChannels = 2;
    out_buses[1 + b].channelBuffers32 = aux_channels[b].data();
  }
  ProcessContext context{};
  context.sampleRate = sample_rate;
  context.projectTimeSamples = project_samples;
  context.tempo = t.tempo;
  context.projectTimeMusic = t.beats;
  // The flags tell the effect which fields it may read; tempo and musical position are declared
  // valid even while the transport is stopped.
  context.state = ProcessContext::kTempoValid | ProcessContext::kProjectTimeMusicValid |
                  (t.playing ? ProcessContext::kPlaying : 0);
  // Value-initialised, so the parameter change and event pointers stay null: no automation or
  // notes reach the effect through this call.
  ProcessData data{};
  data.processMode = kRealtime;
  data.symbolicSampleSize = kSample32;
  data.numSamples = static_cast<int32>(frames);
  data.numInputs = 1;
  data.numOutputs = static_cast<int32>(out_buses.size());
  data.inputs = &in_bus;
  data.outputs = out_buses.data();
  data.processContext = &context;
  processor_->process(data);
  for (std::size_t i = 0; i < frames; ++i)
    out[2 * i] = out_l_[i], out[2 * i + 1] = out_r_[i];
}

// Undoes start in reverse, processing before activation. active_ makes a second call harmless,
// which the destructor relies on when the caller has already stopped.
void HostedEffect::stop() {
  if (!active_) return;
  processor_->setProcessing(false);
  component_->setActive(false);
  active_ = false;
}

std::optional<std::string> HostedEffect::state() {
  ByteStream stream;
  if (component_->getState(&stream) != kResultOk) return std::nullopt;
  return stream.bytes();
}

// The component's answer alone decides the result. The controller is then given the same bytes so
// that its parameter values match the component's.
bool HostedEffect::load_state(const std::string& bytes) {
  ByteStream stream(bytes);
  if (component_->setState(&stream) != kResultOk) return false;
  if (controller_) {
    // A fresh stream, because the first one stands wherever setState finished reading.
    ByteStream again(bytes);
    controller_->setComponentState(&again);
  }
  return true;
}

void HostedEffect::ui_turn() {
  // The count is dropped; the call into the controller is all that is wanted.
  if (controller_) controller_->getParameterCount();
}

std::vector<std::string> HostedEffect::host_calls() const {
  return handler_->calls();
}

Steinberg::IPlugView* HostedEffect::create_view() {
  return controller_ != nullptr ? controller_->createView(Steinberg::Vst::ViewType::kEditor) : nullptr;
}

}  // namespace varnik::tools
