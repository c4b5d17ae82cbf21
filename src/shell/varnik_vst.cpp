#include "shell/varnik_vst.hpp"

#include <algorithm>
#include <cmath>

#include "common/audio_floors.hpp"
#include "common/version.hpp"
#include "editor/editor_view.hpp"
#include "instance/ready_line.hpp"
#include "log/debug_log.hpp"
#include "platform/clock.hpp"
#include "vst/plugin_factory.hpp"
#include "ws_streamer/control_server.hpp"
#include "ws_streamer/session_engine.hpp"

namespace varnik::shell {
namespace {

// Makes a tap ring and publishes it in the slot, so that the audio side writes to the ring the
// slot's reader finds. With a broken lock the slot keeps what it had, and the caller still gets a
// usable ring. A rate of 0 builds the ring for 1 Hz, while the slot records 0.
std::shared_ptr<instance::TapRing> new_tap(std::uint32_t sample_rate, instance::TapSlot& slot) {
  auto ring = std::make_shared<instance::TapRing>(std::max<std::uint32_t>(sample_rate, 1));
  auto guard = slot.lock.lock();
  if (!guard.broken()) {
    slot.consumer = ring;
    slot.sample_rate = sample_rate;
  }
  return ring;
}

}  // namespace

std::uint32_t round_sample_rate(double rate) noexcept {
  if (!(rate > 0.0)) return 0;  // also NaN
  const double rounded = std::floor(rate + 0.5);
  // The limit is tested before the cast because converting an out-of-range double to an integer is
  // undefined. 44099.5 gives 44100.
  return rounded >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(rounded);
}

VarnikVst::VarnikVst(EngineStarter start_engine)
    : start_engine_(std::move(start_engine)),
      params_(std::make_shared<vst::ParameterSet>(
          std::vector<vst::ParameterSpec>{{"gain", "Gain", 0.0f, 1.0f, 1.0f}})) {
  metronome_.reset(48000.0);
  log::debug_log().lib("VarnikVst::default() called");
}

VarnikVst::~VarnikVst() {
  // The secrets as the page last left them, in the file before the instance goes: whoever else
  // still holds the store (a page's session on the server's threads) may outlive the process.
  handles_.session->flush();
  control_server_.reset();  // its sessions can no longer reach the engine
  endpoint_.reset();
  const auto slot = handles_.engine_slot;
  std::shared_ptr<akis::ag::StreamEngine> engine;
  {
    auto guard = slot->lock.lock();
    engine = std::move(slot->engine);
  }
  engine.reset();  // the last handle: both engine threads end here, outside the slot's lock
}

bool VarnikVst::initialize(float sample_rate, std::uint32_t max_block) {
  const log::DebugLog& log = log::debug_log();
  log.lib("Plugin::initialize() called");
  bool first_start = false;
  if (!started_) {
    akis::ag::EngineSettings settings = akis::ag::settings_from_environment();
    const auto identity = handles_.session->identity();
    if (identity) settings.identity = identity->identity;
    auto started = start_engine_ ? start_engine_() : akis::ag::StreamEngine::start(log.udp_sink(), settings);
    std::shared_ptr<akis::ag::StreamEngine> engine;
    if (started.ok()) {
      engine = std::move(started).value();
    } else {
      log.udp("UDP agi acilamadi: " + started.error());
    }
    {
      auto guard = handles_.engine_slot->lock.lock();
      if (!guard.broken()) handles_.engine_slot->engine = std::move(engine);
    }
    adopt_identity();
    control_server_ = ws_streamer::start_control_server(handles_, control_port_);
    if (control_server_) control_token_->set(control_server_->token());
    started_ = true;
    first_start = true;
  }

  const std::uint32_t rate = round_sample_rate(sample_rate);
  const std::size_t block = common::floor_max_block(max_block);
  const std::shared_ptr<akis::ag::StreamEngine> engine = instance::engine_of(*handles_.engine_slot);
  std::unique_ptr<akis::ag::AudioEndpoint> endpoint;
  if (engine) {
    auto created = engine->create_audio_endpoint(rate, block, 2);
    if (created.ok()) {
      endpoint = std::move(created).value();
    } else {
      log.lib("Ses ucu kurulamadi: " + created.error());
    }
  }
  endpoint_ = std::move(endpoint);  // the new one exists before the old one goes
  // A session the project brought back steers the engine now, page or no page; after the endpoint,
  // so that our room card tells the host's block.
  if (first_start && handles_.session->version() > 0) ws_streamer::apply_session(handles_);

  capture_buffer_.assign(2 * block, 0.0f);
  mix_buffer_.assign(2 * block, 0.0f);
  metronome_.reset(std::max<double>(rate, 1.0));
  mono_scratch_.assign(block, 0.0f);
  input_tap_ = new_tap(rate, *handles_.input_tap_slot);
  output_tap_ = new_tap(rate, *handles_.output_tap_slot);

  log.lib(instance::ready_line(control_port_->load(), engine ? engine->local_port() : 0, rate, block));
  return true;
}

void VarnikVst::process(float* const* channels, std::size_t channel_count, std::size_t frames,
                        const common::TransportSnapshot& transport, const vst::AuxOutputs& aux) noexcept {
  const float gain = params_->plain(0);
  const std::size_t n = channel_count >= 1 ? std::min(capture_buffer_.size() / 2, frames) : 0;

  float peak = 0.0f;
  for (std::size_t i = 0; i < n; ++i) {
    const float l = channels[0][i] * gain;
    const float r = channel_count >= 2 ? channels[1][i] * gain : l;
    capture_buffer_[2 * i] = l;
    capture_buffer_[2 * i + 1] = r;
    peak = std::max(peak, std::max(std::abs(l), std::abs(r)));
  }
  if (peak > handles_.input_peak->load(std::memory_order_relaxed)) {
    handles_.input_peak->store(peak, std::memory_order_relaxed);
  }
  if (input_tap_ && handles_.input_tap_enabled->load(std::memory_order_relaxed)) {
    input_tap_->try_write(capture_buffer_.data(), 2 * n);
  }

  // The peers' own outputs the host turned on: the endpoint writes the first n frames of each, the
  // rest (a block longer than announced, or no endpoint) is silence.
  static_assert(vst::kAuxOutputBuses == akis::ag::kMaxPlayers);
  akis::ag::PeerBuses buses;
  bool any_bus = false;
  for (std::size_t b = 0; b < vst::kAuxOutputBuses; ++b) {
    const vst::AuxOutputs::Bus& bus = aux.buses[b];
    if (!bus.left || !bus.right) continue;
    buses[b] = {bus.left, bus.right};
    any_bus = true;
    const std::size_t from = endpoint_ ? n : 0;
    std::fill(bus.left + from, bus.left + frames, 0.0f);
    std::fill(bus.right + from, bus.right + frames, 0.0f);
  }

  std::fill_n(mix_buffer_.begin(), 2 * n, 0.0f);
  if (endpoint_) {
    endpoint_->process_block(capture_buffer_.data(), 2 * n, mix_buffer_.data(), 2 * n, 2, transport,
                             handles_.send_enabled->load(std::memory_order_relaxed),
                             any_bus ? &buses : nullptr);
  }
  if (output_tap_ && handles_.output_tap_enabled->load(std::memory_order_relaxed)) {
    output_tap_->try_write(mix_buffer_.data(), 2 * n);
  }

  for (std::size_t c = 0; c < channel_count; ++c) {
    float* out = channels[c];
    const std::size_t side = c == 0 ? 0 : 1;
    for (std::size_t j = 0; j < frames; ++j)
      out[j] = out[j] * gain + (j < n ? mix_buffer_[2 * j + side] : 0.0f);
  }

  if (channel_count >= 1) {
    const instance::MetronomeSettings settings = handles_.metronome_settings->snapshot();
    // Read finer than a millisecond: a participant whose clock reads finely would otherwise hear
    // these clicks up to a millisecond late.
    const std::int64_t wall = platform::wall_clock_micros();
    const double now_ms = wall > 0 ? static_cast<double>(wall) / 1000.0 : 0.0;
    const double block_ms = static_cast<double>(frames) * 1000.0 / metronome_.sample_rate;
    if (channel_count >= 2) {
      render_metronome(metronome_, channels[0], frames, channels[1], frames, now_ms, block_ms, settings);
    } else {
      const std::size_t m = std::min(mono_scratch_.size(), frames);
      std::fill_n(mono_scratch_.begin(), m, 0.0f);
      render_metronome(metronome_, channels[0], frames, mono_scratch_.data(), m, now_ms, block_ms, settings);
    }
  }
}

const vst::ClassDescription& varnik_class_description() {
  static const vst::ClassDescription description = [] {
    vst::ClassDescription d;
    // Sixteen characters and a terminator; the copy takes exactly the sixteen.
    const char id[] = "VarnikVstStreamr";
    std::copy(id, id + 16, d.declared_id.begin());
    d.factory_vendor = "Varnik";
    d.factory_url = "https://varnik.example";
    d.factory_email = "destek@varnik.example";
    d.name = "Varnik VST Streamer";
    d.category = "Audio Module Class";
    d.vendor = "Varnik";
    d.version = common::kProductVersion;
    d.sdk_version = "VST 3.6.14";
    d.sub_categories = "Fx|Tools";
    d.plugin_version = common::kProductVersion;
    d.create = []() -> std::unique_ptr<vst::Plugin> { return std::make_unique<VarnikVst>(); };
    return d;
  }();
  return description;
}

Steinberg::IPlugView* VarnikVst::create_editor() {
  log::debug_log().lib("Plugin::editor() called - creating VarnikVstEditor");
  // The editor keeps the instance's shared objects alive while it exists.
  struct Kept {
    std::shared_ptr<vst::ParameterSet> params;
    instance::ControlHandles handles;
  };
  return editor::make_editor_view({std::make_shared<const Kept>(Kept{params_, handles_}), control_port_,
                                   control_token_, editor_slot_, handles_.page_server_port, editor_size_,
                                   ui_turn_});
}

namespace {
// The editor's size when the user chose another than the default: "WIDTHxHEIGHT".
constexpr const char* kEditorSizeField = "editor_boyutu";
// The public part of the page's session (its secrets stay in the user's own file).
constexpr const char* kSessionField = "oturum";
}  // namespace

vst::StateFields VarnikVst::state_fields() const {
  vst::StateFields fields;
  // The default size is left out, matching the restore below, which reads a missing field as the
  // default.
  if (const auto size = editor_size_->load(); size != instance::EditorSize{})
    fields.emplace_back(kEditorSizeField, instance::format_editor_size(size));
  if (std::string session = handles_.session->public_text(); !session.empty())
    fields.emplace_back(kSessionField, std::move(session));
  return fields;
}

std::uint64_t VarnikVst::state_version() const noexcept {
  return handles_.session->version() + editor_size_->changes();
}

// A state without a size (or with a malformed one) had the default size.
void VarnikVst::host_name(std::string name) {
  auto guard = handles_.host_name->lock.lock();
  if (!guard.broken()) handles_.host_name->name = std::move(name);
}

void VarnikVst::restore_state_fields(const vst::StateFields& fields) {
  instance::EditorSize size;
  bool session = false;
  for (const auto& [name, text] : fields) {
    if (name == kEditorSizeField) size = instance::parse_editor_size(text).value_or(instance::EditorSize{});
    if (name == kSessionField) {
      handles_.session->restore(text);
      adopt_identity();
      session = true;
    }
  }
  editor_size_->store(size);
  // Before the engine has started, its start applies the session.
  if (session && started_) ws_streamer::apply_session(handles_);
}

// The engine speaks as the instance's key pair, the one the session keeps.
void VarnikVst::adopt_identity() {
  const auto engine = instance::engine_of(*handles_.engine_slot);
  const auto identity = engine ? handles_.session->identity() : std::nullopt;
  if (identity) engine->set_identity(identity->identity, identity->fresh);
}

}  // namespace varnik::shell
