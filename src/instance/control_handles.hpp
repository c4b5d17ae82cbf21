#pragma once
// The cells an instance shares with its control bridge. Each is its own reference-counted object;
// no ordering between cells is relied on.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "akis/ag/stream_engine.hpp"
#include "common/breakable_mutex.hpp"
#include "shell/metronome_settings.hpp"
#include "shell/tap_ring.hpp"

namespace varnik::shell {

struct EngineSlot {
  common::BreakableMutex lock;
  std::shared_ptr<akis::ag::StreamEngine> engine;  // under `lock`
};

struct TapSlot {
  common::BreakableMutex lock;
  std::shared_ptr<TapRing> consumer;  // under `lock`; replaced by every initialize
  std::uint32_t sample_rate = 0;      // under `lock`
};

struct ControlHandles {
  std::shared_ptr<std::atomic<bool>> client_connected = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<EngineSlot> engine_slot = std::make_shared<EngineSlot>();
  std::shared_ptr<std::atomic<float>> input_peak = std::make_shared<std::atomic<float>>(0.0f);
  std::shared_ptr<std::atomic<bool>> input_tap_enabled = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<TapSlot> input_tap_slot = std::make_shared<TapSlot>();
  std::shared_ptr<std::atomic<bool>> output_tap_enabled = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<TapSlot> output_tap_slot = std::make_shared<TapSlot>();
  std::shared_ptr<std::atomic<bool>> send_enabled = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<MetronomeSettingsCell> metronome_settings = std::make_shared<MetronomeSettingsCell>();
};

}  // namespace varnik::shell
