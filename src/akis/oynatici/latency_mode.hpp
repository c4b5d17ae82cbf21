#pragma once
// Latency modes: how much the players buffer. One byte per engine, set by the control side and
// read by each of its players once per block: 0 "normal", 1 "dusuk" (lowest latency), 2 "kalite" (quality).

#include <cstdint>

namespace varnik::akis::oynatici {

// Buffering parameters of one mode, in frames at 48 kHz (decay in frames per second). Every mode
// starts from its minimum margin and buffers more only on what the arrivals showed: their measured
// jitter, and the underruns of late ones.
struct LatencyParams {
  double minimum_margin;
  double underrun_step;
  double extra_limit;
  double decay_per_second;
};

// 1 and 2 are themselves; anything else is mode 0.
constexpr std::uint8_t latency_mode_code(std::uint8_t mode) noexcept {
  return mode == 1 || mode == 2 ? mode : 0;
}

constexpr LatencyParams latency_params(std::uint8_t mode) noexcept {
  switch (latency_mode_code(mode)) {
    case 1:
      return {0, 0, 0, 14.4};
    case 2:
      return {480, 192, 2880, 2.4};
    default:
      return {48, 96, 1440, 4.8};
  }
}

// Samples at 48 kHz per frame a sender in `mode` cuts: 2.5 ms frames for the lowest latency (half
// the framing wait, at twice the packets), 5 ms otherwise.
constexpr std::uint16_t sent_frame_length(std::uint8_t mode) noexcept {
  return latency_mode_code(mode) == 1 ? 120 : 240;
}

}  // namespace varnik::akis::oynatici
