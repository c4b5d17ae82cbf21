#pragma once
// The plug-in object of one instance: passes the track through with the gain applied, adds the
// peers' audio and the metronome, and hands the gained track to the stream engine for sending. The
// first initialize starts the stream engine and the control server; every initialize builds a fresh
// audio endpoint, buffers and tap rings for the host's rate and largest block. Destroying it stops
// both.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "akis/ag/audio_endpoint.hpp"
#include "akis/ag/stream_engine.hpp"
#include "common/result.hpp"
#include "instance/control_handles.hpp"
#include "instance/control_port.hpp"
#include "instance/editor_size.hpp"
#include "instance/editor_slot.hpp"
#include "instance/tap_ring.hpp"
#include "shell/metronome.hpp"
#include "vst/plugin.hpp"
#include "vst/plugin_factory.hpp"

namespace varnik::ws_streamer {
class ControlServer;
}

namespace varnik::shell {

// Host sample rate to whole hertz: nearest integer (halves up), saturated to 0 .. 2^32 - 1.
std::uint32_t round_sample_rate(double rate) noexcept;

class VarnikVst final : public vst::Plugin {
 public:
  // How an instance starts its stream engine at its first initialize; tests pass their own.
  using EngineStarter = std::function<common::Result<std::shared_ptr<akis::ag::StreamEngine>, std::string>()>;

  // Set-up thread; starts nothing. Without a starter the engine starts with the environment's
  // settings and writes to the diagnostic log.
  explicit VarnikVst(EngineStarter start_engine = {});
  // Stops the control server and lets go of the stream engine, so that both end their threads and
  // the peers see this participant leave. Set-up thread; blocks until the threads have ended.
  ~VarnikVst() override;

  vst::ParameterSet& params() noexcept override { return *params_; }
  bool initialize(float sample_rate, std::uint32_t max_block) override;
  void process(float* const* channels, std::size_t channel_count, std::size_t frames,
               const common::TransportSnapshot& transport, const vst::AuxOutputs& aux = {}) noexcept override;
  Steinberg::IPlugView* create_editor() override;
  vst::StateFields state_fields() const override;
  void restore_state_fields(const vst::StateFields& fields) override;
  // The session's changes and the editor's resizes: what the state keeps.
  std::uint64_t state_version() const noexcept override;
  void set_ui_turn(std::function<void()> ui_turn) override { ui_turn_ = std::move(ui_turn); }
  // Kept for the control server's hello.
  void host_name(std::string name) override;

  // For the editor and tests. Any thread; never allocate.
  const instance::ControlHandles& handles() const noexcept { return handles_; }
  std::uint16_t control_port() const noexcept { return control_port_->load(); }

 private:
  // Hands the session's key pair to the engine, when both exist. Set-up threads; allocates.
  void adopt_identity();
  EngineStarter start_engine_;
  std::shared_ptr<vst::ParameterSet> params_;
  instance::ControlHandles handles_;
  std::shared_ptr<instance::ControlPort> control_port_ = instance::make_control_port();
  std::shared_ptr<instance::ControlToken> control_token_ = std::make_shared<instance::ControlToken>();
  std::unique_ptr<ws_streamer::ControlServer> control_server_;
  Metronome metronome_;
  std::unique_ptr<akis::ag::AudioEndpoint> endpoint_;
  std::vector<float> capture_buffer_;
  std::vector<float> mix_buffer_;
  std::shared_ptr<instance::TapRing> input_tap_;
  std::shared_ptr<instance::TapRing> output_tap_;
  std::shared_ptr<instance::EditorSlot> editor_slot_ = std::make_shared<instance::EditorSlot>();
  std::shared_ptr<instance::EditorSizeCell> editor_size_ = std::make_shared<instance::EditorSizeCell>();
  std::vector<float> mono_scratch_;
  bool started_ = false;
  std::function<void()> ui_turn_;
};

// The class the factory announces.
const vst::ClassDescription& varnik_class_description();

}  // namespace varnik::shell
