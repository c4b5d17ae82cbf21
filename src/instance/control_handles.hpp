#pragma once
// The cells an instance shares between the plug-in shell (audio and set-up threads), the control
// bridge (its server thread and workers) and the editor host. Each cell is its own
// reference-counted object, so whoever still holds one may use it after the others let go; no
// ordering between cells is relied on.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "akis/ag/stream_engine.hpp"
#include "common/breakable_mutex.hpp"
#include "instance/metronome_settings.hpp"
#include "instance/session_store.hpp"
#include "instance/tap_ring.hpp"

namespace varnik::instance {

// The instance's stream engine, or none when it could not start.
struct EngineSlot {
  common::BreakableMutex lock;
  // Under `lock`. Written once by the first initialize (set-up thread); read by the control
  // bridge's threads, which copy the pointer out and release the lock before using the engine.
  std::shared_ptr<akis::ag::StreamEngine> engine;
};

// The consumer side of one tap.
struct TapSlot {
  common::BreakableMutex lock;
  // Under `lock`. Replaced by every initialize (set-up thread); the control bridge's tap task
  // copies the pointer out and reads the ring outside the lock (it is the ring's one consumer).
  std::shared_ptr<TapRing> consumer;
  std::uint32_t sample_rate = 0;  // under `lock`; hertz
};

// The name the host told the plug-in (empty: none).
struct HostNameSlot {
  common::BreakableMutex lock;
  std::string name;  // under `lock`; written by the shell (set-up thread), read by the control server
};

// Copies the name out of its slot: empty when there is none or the lock is broken. Any thread but
// the audio thread; takes the slot's lock briefly; allocates.
std::string host_name_in(HostNameSlot& slot);

// Copies the engine out of its slot: none when there is none or the lock is broken. Any thread but
// the audio thread; takes the slot's lock briefly; never allocates.
std::shared_ptr<akis::ag::StreamEngine> engine_of(EngineSlot& slot);

struct ControlHandles {
  // Set by the control bridge while at least one page is connected; read by anyone.
  std::shared_ptr<std::atomic<bool>> client_connected = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<EngineSlot> engine_slot = std::make_shared<EngineSlot>();
  // Written by the audio thread (largest peak since the last read, only ever raised); read and
  // reset to 0 by the control bridge's status task.
  std::shared_ptr<std::atomic<float>> input_peak = std::make_shared<std::atomic<float>>(0.0f);
  // Written by the control bridge from page messages; read by the audio thread every block.
  std::shared_ptr<std::atomic<bool>> input_tap_enabled = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<TapSlot> input_tap_slot = std::make_shared<TapSlot>();
  // Written by the control bridge from page messages; read by the audio thread every block.
  std::shared_ptr<std::atomic<bool>> output_tap_enabled = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<TapSlot> output_tap_slot = std::make_shared<TapSlot>();
  // Written by the control bridge from page messages; read by the audio thread every block.
  std::shared_ptr<std::atomic<bool>> send_enabled = std::make_shared<std::atomic<bool>>(true);
  // Stored by the control bridge from `metronom`; snapshot by the audio thread every block.
  std::shared_ptr<MetronomeSettingsCell> metronome_settings = std::make_shared<MetronomeSettingsCell>();
  // The port of this instance's page server (0: none runs), whose origin the control bridge accepts
  // besides the editor's. Written by the editor host; read by the control bridge at each handshake.
  std::shared_ptr<std::atomic<std::uint16_t>> page_server_port =
      std::make_shared<std::atomic<std::uint16_t>>(0);
  // The page's session: taken by the control bridge from `oturum` messages and handed to every
  // page; its public part saved and restored with the plug-in's state by the shell.
  std::shared_ptr<SessionStore> session = std::make_shared<SessionStore>();
  std::shared_ptr<HostNameSlot> host_name = std::make_shared<HostNameSlot>();
};

}  // namespace varnik::instance
