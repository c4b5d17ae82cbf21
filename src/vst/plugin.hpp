#pragma once
// What a plug-in type supplies to the framework: its parameters, and its set-up, block and editor
// entry points. The framework owns the VST3 side (factory, component, processor, controller,
// state) and calls these on the host's threads.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/transport_snapshot.hpp"

namespace Steinberg {
class IPlugView;
}

namespace varnik::vst {

// One float parameter with a linear range.
struct ParameterSpec {
  std::string id;    // key in the saved state
  std::string name;  // shown by the host
  float min = 0.0f;
  float max = 1.0f;
  float default_value = 1.0f;
};

// The plug-in's parameters. Values are plain (not normalised), read and written atomically from any
// thread; never allocate after construction.
class ParameterSet {
 public:
  explicit ParameterSet(std::vector<ParameterSpec> specs);

  std::size_t size() const noexcept { return specs_.size(); }
  const ParameterSpec& spec(std::size_t i) const noexcept { return specs_[i]; }
  float plain(std::size_t i) const noexcept { return values_[i].load(std::memory_order_relaxed); }
  // Clamped to the range; NaN becomes the default.
  void set_plain(std::size_t i, float value) noexcept;
  float normalized(std::size_t i) const noexcept;
  void set_normalized(std::size_t i, double value) noexcept;

 private:
  std::vector<ParameterSpec> specs_;
  std::unique_ptr<std::atomic<float>[]> values_;
};

// The auxiliary stereo outputs besides the main one, "Peer 1" to "Peer 16".
inline constexpr std::size_t kAuxOutputBuses = 16;

// The auxiliary outputs of one block: for each, its left and right arrays of the block's frames, to
// be overwritten; both null while the host keeps that output off.
struct AuxOutputs {
  struct Bus {
    float* left = nullptr;
    float* right = nullptr;
  };
  std::array<Bus, kAuxOutputBuses> buses{};
};

// Text fields the saved state keeps besides the parameters, by name, in the order written.
using StateFields = std::vector<std::pair<std::string, std::string>>;

class Plugin {
 public:
  virtual ~Plugin() = default;

  // Any thread.
  virtual ParameterSet& params() noexcept = 0;

  // The host sets up processing: rate and largest block. Set-up thread; may allocate.
  virtual bool initialize(float sample_rate, std::uint32_t max_block) = 0;

  // One block in place: `channels` arrays of `frames` samples holding the input, to be overwritten
  // with the output; and the auxiliary outputs the host turned on, to be written whole. Audio thread;
  // must not allocate, lock or block.
  virtual void process(float* const* channels, std::size_t channel_count, std::size_t frames,
                       const common::TransportSnapshot& transport, const AuxOutputs& aux = {}) noexcept = 0;

  // The editor view, or none. Editor thread.
  virtual Steinberg::IPlugView* create_editor() { return nullptr; }

  // The text fields to save, and those a saved state had. Set-up threads; allocate.
  virtual StateFields state_fields() const { return {}; }
  virtual void restore_state_fields(const StateFields&) {}
  // Grows whenever what state_fields() would return changes. Any thread; never blocks or allocates.
  virtual std::uint64_t state_version() const noexcept { return 0; }
  // The framework's way to the host's UI thread: the plug-in's editor calls `ui_turn` at each turn
  // of the host's run loop it sees. Called once, before anything else. Set-up thread.
  virtual void set_ui_turn(std::function<void()> ui_turn) { (void)ui_turn; }
  // The name the host tells (vst::host_name_of; empty: none), once from the component's
  // initialize. Set-up thread; may allocate.
  virtual void host_name(std::string name) { (void)name; }
};

}  // namespace varnik::vst
