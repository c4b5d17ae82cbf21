#include "shell/metronome.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace varnik::shell {
namespace {

constexpr double kMaxFrames = 4294967295.0;
constexpr double kBeatIndexLimit = 9223372036854775808.0;  // 2^63

// A count of frames from a real number: limited to 0 ... 2^32 - 1 and truncated.
std::uint32_t frames_of(double x) noexcept {
  if (!(x > 0.0)) return 0;
  if (x >= kMaxFrames) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(x);
}

// A beat index from a whole real number: at least 0, NaN gives 0, too large gives the largest.
std::int64_t beat_index_of(double x) noexcept {
  if (!(x > 0.0)) return 0;
  if (x >= kBeatIndexLimit) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(x);
}

// Where in the block a beat heard `frames_late` frames after its first frame starts.
std::size_t block_offset(double frames_late, std::size_t n) noexcept {
  const double rounded = std::round(frames_late);
  if (n == 0 || !(rounded > 0.0)) return 0;
  if (rounded >= static_cast<double>(n - 1)) return n - 1;
  return static_cast<std::size_t>(rounded);
}

float envelope(std::uint32_t position, std::uint32_t attack, float decay) noexcept {
  if (position < attack) return static_cast<float>(position) / static_cast<float>(attack);
  return std::pow(decay, static_cast<float>(static_cast<std::int32_t>(position - attack)));
}

// Adds the next `frames` frames of the voice's click to both channels and advances its position
// and phase (not its remaining count).
void sound(ClickVoice& v, float* left, float* right, std::size_t frames, std::uint32_t attack) noexcept {
  for (std::size_t j = 0; j < frames; ++j) {
    const float s = std::sin(v.phase) * envelope(v.position, attack, v.decay) * v.amplitude;
    left[j] += s;
    right[j] += s;
    ++v.position;
    v.phase += v.phase_step;
    if (v.phase > kTwoPi) v.phase -= kTwoPi;
  }
}

bool tempo_in_range(float bpm) noexcept {
  return bpm >= static_cast<float>(instance::kMinBpm) && bpm <= static_cast<float>(instance::kMaxBpm);
}

}  // namespace

void Metronome::reset(double rate) noexcept {
  *this = Metronome{};
  sample_rate = rate >= 1.0 ? rate : 1.0;
}

void render_metronome(Metronome& m, float* left, std::size_t left_len, float* right, std::size_t right_len,
                      double now_ms, double block_ms, const instance::MetronomeSettings& settings) noexcept {
  const double c = m.sample_rate;
  const double d = 1000.0 / c;
  const std::size_t n = std::min(left_len, right_len);
  const double rendered_ms = static_cast<double>(m.frames_rendered) * d;
  const std::uint32_t attack = frames_of(kAttackSeconds * c);

  // The wall-clock time of frame 0: small jitter is smoothed away, a jump is taken at once.
  double origin = now_ms - rendered_ms;
  if (m.clock_set && std::abs(origin - m.time_origin) < kClockJumpMs)
    origin = m.time_origin + kClockSmoothing * (origin - m.time_origin);
  m.time_origin = origin;
  m.clock_set = true;

  if (n > 0) {
    for (ClickVoice& v : m.voices) {
      if (v.remaining == 0) continue;
      const std::uint32_t frames = static_cast<std::uint32_t>(std::min<std::size_t>(n, v.remaining));
      sound(v, left, right, frames, attack);
      v.remaining -= frames;
    }
  }

  // A tempo outside the enabling range can only be seen together with the enabled flag when this
  // block read the fields of two records; placing beats at such a tempo could take unbounded time.
  if (!settings.enabled || !tempo_in_range(settings.bpm)) {
    m.armed = false;
    m.frames_rendered += n;
    return;
  }

  if (!m.armed || std::bit_cast<std::uint32_t>(settings.bpm) != std::bit_cast<std::uint32_t>(m.armed_bpm) ||
      std::bit_cast<std::uint64_t>(settings.baslangic) != std::bit_cast<std::uint64_t>(m.armed_start)) {
    m.armed = true;
    m.armed_bpm = settings.bpm;
    m.armed_start = settings.baslangic;
    m.last_beat = kNoBeat;
  }

  const double period = 60000.0 / static_cast<double>(settings.bpm);
  // The shared-clock time at which the block's first frame is heard, one block after rendering.
  const double heard = (rendered_ms + m.time_origin) + block_ms + settings.fark;
  const double end = heard + static_cast<double>(n) * d;

  std::int64_t i =
      beat_index_of(std::ceil((heard - kLateBeatMs - settings.kayma - settings.baslangic) / period));
  double t = static_cast<double>(i) * period + settings.baslangic + settings.kayma;
  while (t < end) {
    if (i > m.last_beat) {
      const std::size_t offset = block_offset((t - heard) / d, n);
      m.last_beat = i;

      const bool accent = settings.olcu != 0 && i % static_cast<std::int64_t>(settings.olcu) == 0;
      const double phase_rate = accent ? kAccentPhaseRate : kBeatPhaseRate;
      const float amplitude = (accent ? kAccentAmplitude : kBeatAmplitude) * settings.ses;
      if (static_cast<double>(amplitude) > kSilentLevel) {
        const std::uint32_t length = frames_of(kClickSeconds * c);
        ClickVoice& v = m.voices[0].remaining > 0 && m.voices[1].remaining == 0 ? m.voices[1] : m.voices[0];
        v.position = 0;
        v.phase = 0.0f;
        v.phase_step = static_cast<float>(phase_rate / c);
        v.amplitude = amplitude;
        v.decay = static_cast<float>(
            std::exp(-1000.0 / ((kDecayMs / std::log(static_cast<double>(amplitude) / kSilentLevel)) * c)));
        const std::uint32_t written = static_cast<std::uint32_t>(std::min<std::size_t>(n - offset, length));
        sound(v, left + offset, right + offset, written, attack);
        v.remaining = length - written;
      }
    }
    if (i == std::numeric_limits<std::int64_t>::max()) break;  // no later beat exists
    ++i;
    t = static_cast<double>(i) * period + settings.baslangic + settings.kayma;
  }

  m.frames_rendered += n;
}

}  // namespace varnik::shell
