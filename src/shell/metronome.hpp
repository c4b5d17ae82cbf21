#pragma once
// The shared metronome's click generator. Every participant hears beat k of the shared tempo at
// the same moment of the shared clock: each instance places its clicks from the wall clock, the
// settings and the frames it has rendered, for the moment its block will be heard (one block after
// it is rendered). A click is a sine of 1600 Hz (first beat of a bar, louder) or 1000 Hz with a
// 2 ms linear attack, then an exponential fall to 0.0001 over 43 ms, cut at 60 ms. At most two
// clicks sound at a time; a sounding click carries on into the following blocks.
//
// Everything here runs on the host's audio thread and works in place: no allocation, no lock.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "instance/metronome_settings.hpp"

namespace varnik::shell {

inline constexpr std::int64_t kNoBeat = std::numeric_limits<std::int64_t>::min();

inline constexpr double kAccentPhaseRate = 10053.096491487338;  // radians per second at 1600 Hz
inline constexpr float kAccentAmplitude = 0.9f;
inline constexpr double kBeatPhaseRate = 6283.185307179586;  // radians per second at 1000 Hz
inline constexpr float kBeatAmplitude = 0.55f;
inline constexpr double kAttackSeconds = 0.002;
inline constexpr double kClickSeconds = 0.06;
inline constexpr double kDecayMs = 43.0;         // from the end of the attack down to kSilentLevel
inline constexpr double kSilentLevel = 0.0001;   // clicks no louder than this are not made
inline constexpr double kLateBeatMs = 5.0;       // a beat this late still sounds, at frame 0
inline constexpr double kClockJumpMs = 100.0;    // clock estimates this far apart are taken at once
inline constexpr double kClockSmoothing = 0.02;  // otherwise the estimate moves this part of the way
inline constexpr float kTwoPi = 6.2831855f;

// A click still sounding, continued block after block.
struct ClickVoice {
  std::uint32_t remaining = 0;  // frames still to come; 0 = silent
  std::uint32_t position = 0;   // frames since the click began
  float phase = 0.0f;           // radians
  float phase_step = 0.0f;      // radians per frame
  float amplitude = 0.0f;
  float decay = 0.0f;  // envelope factor per frame after the attack
};

// The generator's state, touched by the audio thread alone.
struct Metronome {
  bool clock_set = false;
  double time_origin = 0.0;  // wall-clock ms of the instance's frame 0, when clock_set
  bool armed = false;        // beats are being placed for armed_bpm and armed_start
  float armed_bpm = 0.0f;
  double armed_start = 0.0;
  double sample_rate = 48000.0;       // frames per second, at least 1
  std::uint64_t frames_rendered = 0;  // since the last reset
  std::int64_t last_beat = kNoBeat;   // the last beat given a click
  std::array<ClickVoice, 2> voices{};

  // Back to the initial state for `rate` frames per second (at least 1). Set-up thread; never
  // allocates.
  void reset(double rate) noexcept;
};

// Adds the clicks of one block to both channels (the same signal; only the first min(left_len,
// right_len) frames are touched; the two channels must not overlap). `now_ms` is the wall clock in
// ms since the Unix epoch, `block_ms` the block's duration. An enabled snapshot whose tempo lies
// outside 30 ... 300 bpm (it can only come from reading the fields of two records) counts as
// disabled. Audio thread; never allocates or locks.
void render_metronome(Metronome& m, float* left, std::size_t left_len, float* right, std::size_t right_len,
                      double now_ms, double block_ms, const instance::MetronomeSettings& settings) noexcept;

}  // namespace varnik::shell
