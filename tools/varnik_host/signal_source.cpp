/*
 * Produces the stereo input for an instance, computed or taken from a recording. make_source()
 * picks the kind from the start of the spec and treats anything it does not recognise as the path
 * of a WAV file. Each source remembers its position between calls to next(), so the signal runs on
 * across blocks of any size, and instances with the same spec still have separate positions.
 */
#include "varnik_host/signal_source.hpp"

#include <cmath>
#include <numbers>
#include <optional>

#include "common/text.hpp"
#include "varnik_host/wav.hpp"

namespace varnik::tools {
namespace {

class Sine final : public SignalSource {
 public:
  // The step is in radians per frame: 480 Hz at a rate of 48000 gives 2π/100, one cycle every 100
  // frames.
  Sine(double hz, double rate) : step_(2 * std::numbers::pi * hz / rate) {}
  void next(float* x, std::size_t frames) override {
    for (std::size_t i = 0; i < frames; ++i) {
      x[2 * i] = x[2 * i + 1] = static_cast<float>(0.5 * std::sin(phase_));
      // Wrapping keeps the phase small, so its precision does not fall over a long run.
      phase_ = std::fmod(phase_ + step_, 2 * std::numbers::pi);
    }
  }

 private:
  double step_, phase_ = 0;
};

// A 2 ms burst of 2 kHz at every beat: easy to find in a recording.
class Clicks final : public SignalSource {
 public:
  // Frames per beat, with a fraction cut off: 120 beats per minute at 48000 Hz give 24000.
  Clicks(double bpm, double rate) : period_(static_cast<std::uint64_t>(rate * 60.0 / bpm)), rate_(rate) {}
  void next(float* x, std::size_t frames) override {
    // 96 frames at 48000 Hz, which hold four cycles of the tone.
    const auto burst = static_cast<std::uint64_t>(rate_ * 0.002);
    for (std::size_t i = 0; i < frames; ++i, ++n_) {
      // A tempo so high that a beat is shorter than one frame gives a period of 0. The test avoids
      // dividing by it and leaves a single burst at the start.
      const std::uint64_t at = period_ ? n_ % period_ : n_;
      const float v = at < burst ? static_cast<float>(0.8 * std::sin(2 * std::numbers::pi * 2000 *
                                                                     static_cast<double>(at) / rate_))
                                 : 0;
      x[2 * i] = x[2 * i + 1] = v;
    }
  }

 private:
  std::uint64_t period_, n_ = 0;
  double rate_;
};

class Silence final : public SignalSource {
 public:
  void next(float* x, std::size_t frames) override { std::fill_n(x, 2 * frames, 0.0f); }
};

// Plays the file once, then silence. A file at another rate is played as is (no resampling).
class WavFile final : public SignalSource {
 public:
  explicit WavFile(WavData data) : data_(std::move(data)) {}
  void next(float* x, std::size_t frames) override {
    // `at_` counts single samples, two per frame, and keeps growing after the end, where zeros are
    // written.
    for (std::size_t i = 0; i < 2 * frames; ++i, ++at_)
      x[i] = at_ < data_.stereo.size() ? data_.stereo[at_] : 0.0f;
  }

 private:
  WavData data_;
  std::size_t at_ = 0;
};

// Written as !(x > 0) so that NaN is refused along with zero and negative numbers.
std::optional<double> number(std::string_view s) {
  const auto v = common::parse_number<double>(s);
  if (!v || !(*v > 0)) return std::nullopt;
  return v;
}

}  // namespace

common::Result<std::unique_ptr<SignalSource>, std::string> make_source(const std::string& spec,
                                                                       std::uint32_t sample_rate) {
  if (spec == "silence") return std::unique_ptr<SignalSource>(std::make_unique<Silence>());
  // rfind() with position 0 tests for a prefix without searching the rest of the text.
  if (spec.rfind("sine:", 0) == 0) {
    const auto hz = number(std::string_view(spec).substr(5));
    if (!hz) return "bad sine frequency in '" + spec + "'";
    return std::unique_ptr<SignalSource>(std::make_unique<Sine>(*hz, sample_rate));
  }
  if (spec.rfind("clicks:", 0) == 0) {
    const auto bpm = number(std::string_view(spec).substr(7));
    if (!bpm) return "bad tempo in '" + spec + "'";
    return std::unique_ptr<SignalSource>(std::make_unique<Clicks>(*bpm, sample_rate));
  }
  // A misspelt keyword also arrives here and is reported as an input file that cannot be read.
  auto wav = read_wav(spec);
  if (!wav.ok()) return "input '" + spec + "': " + wav.error();
  return std::unique_ptr<SignalSource>(std::make_unique<WavFile>(std::move(wav).value()));
}

}  // namespace varnik::tools
