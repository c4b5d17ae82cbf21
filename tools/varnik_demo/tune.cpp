#include "varnik_demo/tune.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <span>
#include <vector>

namespace varnik::demo {
namespace {

// splitmix64's output function: a well-mixed 64-bit hash, the same on every platform.
constexpr std::uint64_t mix(std::uint64_t z) noexcept {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// splitmix64 (std's distributions differ between standard libraries; this does not).
class Random {
 public:
  explicit Random(std::uint64_t seed) noexcept : state_(seed) {}

  std::uint64_t next() noexcept { return mix(state_ += 0x9E3779B97F4A7C15ull); }

  // Uniform in [0, 1).
  double uniform() noexcept { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

  // Uniform in [0, n).
  int below(int n) noexcept { return static_cast<int>(uniform() * n); }

 private:
  std::uint64_t state_;
};

constexpr std::array<int, 5> kMajorPentatonic = {0, 2, 4, 7, 9};
constexpr std::array<int, 5> kMinorPentatonic = {0, 3, 5, 7, 10};
constexpr int kMidiNotes = 128;
constexpr std::size_t kMaxPartials = 5;

// How an instrument sounds; a note is then just its pitch, level and pan.
struct Voice {
  std::span<const double> partials;  // relative levels, fundamental first
  double decay_seconds;              // time constant of the fundamental; higher partials die faster
  double level;                      // of the fundamental at full velocity
};

double midi_frequency(int note) noexcept {
  return 440.0 * std::exp2((note - 69) / 12.0);
}

// One note of `voice` at full velocity, mono: damped partials from a 1 ms attack down to -50 dB,
// then a 10 ms fade. Each partial starts at its own phase, drawn from `phase_key`: the tunes of two
// seeds must not share waveforms, or the same pitch in both would correlate like a delayed copy.
std::vector<float> render_note(const Voice& voice, int note, double rate, std::uint64_t phase_key) {
  // Partial k: z <- z r e^(i w), sounding Im(z).
  std::array<double, kMaxPartials> re{}, im{}, step_re{}, step_im{};
  std::size_t partials = 0;
  const double frequency = midi_frequency(note);
  for (; partials < voice.partials.size() && partials < kMaxPartials; ++partials) {
    const double harmonic = static_cast<double>(partials + 1);
    if (frequency * harmonic >= 0.45 * rate) break;
    const double omega = 2.0 * std::numbers::pi * frequency * harmonic / rate;
    const double radius = std::exp(-(1.0 + 0.7 * (harmonic - 1.0)) / (voice.decay_seconds * rate));
    const double phase =
        2.0 * std::numbers::pi * static_cast<double>(mix(phase_key + partials) >> 11) * 0x1.0p-53;
    const double level = voice.level * voice.partials[partials];
    re[partials] = level * std::cos(phase);
    im[partials] = level * std::sin(phase);
    step_re[partials] = radius * std::cos(omega);
    step_im[partials] = radius * std::sin(omega);
  }

  const auto length = static_cast<std::size_t>(voice.decay_seconds * rate * std::log(316.0));
  const auto attack = static_cast<std::size_t>(0.001 * rate);
  const auto fade = static_cast<std::size_t>(0.010 * rate);
  std::vector<float> out(length);
  for (std::size_t n = 0; n < length; ++n) {
    double sum = 0.0;
    for (std::size_t k = 0; k < partials; ++k) {
      sum += im[k];
      const double next_re = re[k] * step_re[k] - im[k] * step_im[k];
      im[k] = re[k] * step_im[k] + im[k] * step_re[k];
      re[k] = next_re;
    }
    double gain = 1.0;
    if (n < attack) gain = static_cast<double>(n) / static_cast<double>(attack);
    if (length - n <= fade) gain = static_cast<double>(length - n) / static_cast<double>(fade + 1);
    out[n] = static_cast<float>(sum * gain);
  }
  return out;
}

// A sound placed in the tune: `wave` from frame `onset`, times `left` and `right`.
struct Placed {
  std::span<const float> wave;
  std::size_t onset;
  float left, right;
};

// Equal-power pan, -1 left .. +1 right.
Placed place(std::span<const float> wave, std::size_t onset, double scale, double pan) {
  const double angle = (pan + 1.0) * std::numbers::pi / 4.0;
  return {wave, onset, static_cast<float>(scale * std::cos(angle)),
          static_cast<float>(scale * std::sin(angle))};
}

// The onset tick: differentiated white noise under a 0.7 ms decay, 3 ms long, peak about `level`.
std::vector<float> make_tick(double level, double rate, Random& random) {
  std::vector<float> tick(static_cast<std::size_t>(0.003 * rate));
  const double decay = std::exp(-1.0 / (0.0007 * rate));
  double envelope = level * 0.5, previous = 0.0;
  for (float& x : tick) {
    const double noise = random.uniform() * 2.0 - 1.0;
    x = static_cast<float>((noise - previous) * envelope);
    previous = noise;
    envelope *= decay;
  }
  return tick;
}

// Linear up to 0.4, then bends smoothly towards 0.5 without reaching it.
float soft_limit(float x) noexcept {
  constexpr double knee = 0.4, headroom = 0.1;
  const double magnitude = std::fabs(static_cast<double>(x));
  if (magnitude <= knee) return x;
  const double limited = knee + headroom * std::tanh((magnitude - knee) / headroom);
  return static_cast<float>(std::copysign(limited, static_cast<double>(x)));
}

}  // namespace

std::vector<float> make_tune(std::uint32_t sample_rate, double seconds, std::uint32_t seed) {
  if (sample_rate == 0 || !std::isfinite(seconds) || seconds <= 0.0) return {};
  const double rate = sample_rate;
  const auto frames = static_cast<std::size_t>(std::llround(seconds * rate));

  const std::uint64_t key = mix(0x5661726E696B0000ull ^ seed);
  Random random(key);
  const auto& scale = random.below(2) == 0 ? kMajorPentatonic : kMinorPentatonic;
  const int root = 43 + random.below(12);                     // G2 .. F#3
  const int melody_base = root + 12 * (1 + random.below(2));  // one or two octaves up
  const int bass_base = root - 12;
  const double grid_seconds = 0.065 + 0.015 * random.uniform();  // a sixteenth; notes last 2 or 3
  const double brightness = 0.7 + 0.6 * random.uniform();

  const std::array<double, 5> melody_partials = {1.0, 0.5 * brightness, 0.3 * brightness, 0.2 * brightness,
                                                 0.12 * brightness};
  const std::array<double, 3> bass_partials = {1.0, 0.4, 0.15};
  const Voice melody{melody_partials, 0.22, 0.125};
  const Voice bass{bass_partials, 0.35, 0.095};

  // Every note of a voice at one pitch sounds alike, so each is rendered once.
  std::array<std::vector<float>, kMidiNotes> melody_notes, bass_notes;
  const auto wave = [&](std::array<std::vector<float>, kMidiNotes>& cache, const Voice& voice, int note,
                        std::uint64_t voice_key) -> std::span<const float> {
    auto& slot = cache[static_cast<std::size_t>(note)];
    if (slot.empty())
      slot = render_note(voice, note, rate, mix(key ^ voice_key ^ static_cast<std::uint64_t>(note)));
    return slot;
  };

  // The score first, in order of onset. Moving the tick vectors keeps their buffers in place.
  std::vector<Placed> score;
  std::vector<std::vector<float>> ticks;
  int degree = 3 + random.below(3);  // index into an octave and a half of the scale
  std::int64_t next_melody = 0;
  for (std::int64_t unit = 0;; ++unit) {
    const double onset_seconds = static_cast<double>(unit) * grid_seconds;
    if (onset_seconds >= seconds) break;
    const auto onset = static_cast<std::size_t>(std::llround(onset_seconds * rate));

    if (unit % 8 == 0) {  // a bass note on each half bar: the root, or the fifth now and then
      const int note = bass_base + (random.below(3) == 0 ? 7 : 0);
      score.push_back(place(wave(bass_notes, bass, note, 0xBA55), onset, 1.0, 0.0));
      score.push_back(place(ticks.emplace_back(make_tick(0.02, rate, random)), onset, 1.0, 0.0));
    }
    if (unit == next_melody) {
      constexpr std::array<int, 9> steps = {-3, -2, -1, -1, 0, 1, 1, 2, 3};
      degree += steps[static_cast<std::size_t>(random.below(static_cast<int>(steps.size())))];
      if (degree < 0) degree = -degree;
      if (degree > 8) degree = 16 - degree;
      const int note = melody_base + scale[static_cast<std::size_t>(degree % 5)] + 12 * (degree / 5);
      const double velocity = 0.7 + 0.3 * random.uniform();
      const double pan = 0.7 * random.uniform() - 0.35;
      score.push_back(place(wave(melody_notes, melody, note, 0x3E10), onset, velocity, pan));
      score.push_back(place(ticks.emplace_back(make_tick(0.04 * velocity, rate, random)), onset, 1.0, pan));
      next_melody += random.below(3) == 0 ? 3 : 2;
    }
  }

  // Then the mix, a block at a time into two small planar buffers that stay in cache.
  std::vector<float> out;
  out.reserve(2 * frames);  // written once, in order: no need to clear it first
  constexpr std::size_t kBlock = 2048;
  std::array<float, kBlock> left{}, right{};
  std::vector<Placed> sounding;
  std::size_t next = 0;
  for (std::size_t block = 0; block < frames; block += kBlock) {
    const std::size_t block_end = std::min(frames, block + kBlock);
    for (; next < score.size() && score[next].onset < block_end; ++next)
      sounding.push_back(score[next]);
    left.fill(0.0f);
    right.fill(0.0f);
    for (const Placed& sound : sounding) {
      // This block's part of the sound: `count` frames from `at` in the block, `first` in the wave.
      const std::size_t at = std::max(sound.onset, block) - block;
      const std::size_t first = block + at - sound.onset;
      const std::size_t count = std::min(block_end - block - at, sound.wave.size() - first);
      const float* samples = sound.wave.data() + first;
      float* left_at = left.data() + at;
      float* right_at = right.data() + at;
      for (std::size_t n = 0; n < count; ++n) {
        left_at[n] += samples[n] * sound.left;
        right_at[n] += samples[n] * sound.right;
      }
    }
    std::erase_if(sounding,
                  [block_end](const Placed& sound) { return sound.onset + sound.wave.size() <= block_end; });
    for (std::size_t n = 0; n < block_end - block; ++n) {
      out.push_back(soft_limit(left[n]));
      out.push_back(soft_limit(right[n]));
    }
  }
  return out;
}

}  // namespace varnik::demo
