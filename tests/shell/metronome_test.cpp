#include "shell/metronome.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "instance/metronome_settings.hpp"
#include "support/realtime_probe.hpp"

namespace varnik::shell {
namespace {

using instance::MetronomeSettings;

constexpr double kRate = 48000.0;
constexpr double kFrameMs = 1000.0 / kRate;
constexpr std::size_t kBlock = 128;
constexpr double kWall0 = 1'700'000'000'000.0;  // the wall clock at the first rendered frame
constexpr std::size_t kBeatFrames = 24000;      // 500 ms, one beat at 120 bpm
constexpr std::size_t kClickFrames = 2880;      // 60 ms
constexpr std::size_t kAttackFrames = 96;       // 2 ms
constexpr std::size_t kFallFrames = 2064;       // 43 ms
constexpr std::size_t kQuiet = 100;             // silent frames that separate two clicks
constexpr std::size_t kStart = 12800;           // frame 0 of block 100, where the tests put beats

MetronomeSettings at_120(double baslangic, std::uint32_t olcu = 4, float ses = 1.0f) {
  MetronomeSettings s;
  s.baslangic = baslangic;
  s.bpm = 120.0f;
  s.olcu = olcu;
  s.ses = ses;
  s.enabled = true;
  return s;
}

// Renders a metronome block by block into one recording, with a wall clock that advances exactly
// with the frames rendered.
class Rig {
 public:
  explicit Rig(std::size_t block = kBlock) : block_(block) { metronome.reset(kRate); }

  void block(const MetronomeSettings& s) {
    const std::size_t start = left.size();
    left.resize(start + block_);
    right.resize(start + block_);
    const double now = kWall0 + static_cast<double>(start) * kFrameMs;
    render_metronome(metronome, left.data() + start, block_, right.data() + start, block_, now,
                     static_cast<double>(block_) * 1000.0 / kRate, s);
  }

  // Renders whole blocks until at least `frame` frames are recorded.
  void render_until(std::size_t frame, const MetronomeSettings& s) {
    while (left.size() < frame)
      block(s);
  }

  // A shared-clock time within recorded frame `f` as it is heard (one block after it is rendered):
  // a quarter frame after the frame begins, so that a beat placed there belongs to that frame alone.
  double heard(std::size_t f, double fark = 0.0) const {
    return kWall0 + fark + (static_cast<double>(f + block_) + 0.25) * kFrameMs;
  }

  Metronome metronome;
  std::vector<float> left;
  std::vector<float> right;

 private:
  std::size_t block_;
};

// The frames at which clicks begin. A click's first frame is silent (zero phase and envelope), so
// a click begun at frame f makes f + 1 the first non-zero frame after a silence.
std::vector<std::size_t> onsets(const std::vector<float>& x) {
  std::vector<std::size_t> found;
  std::size_t quiet = kQuiet;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (x[i] == 0.0f) {
      ++quiet;
      continue;
    }
    if (quiet >= kQuiet) found.push_back(i == 0 ? 0 : i - 1);
    quiet = 0;
  }
  return found;
}

// `count` onsets one beat apart from `first`.
std::vector<std::size_t> grid(std::size_t first, std::size_t count) {
  std::vector<std::size_t> frames;
  for (std::size_t k = 0; k < count; ++k)
    frames.push_back(first + k * kBeatFrames);
  return frames;
}

struct ClickShape {
  double frequency = 0;    // from the upward zero crossings
  float peak = 0;          // loudest frame
  std::size_t length = 0;  // frames from the onset to the last non-zero frame
  float fall_peak = 0;     // loudest frame in the 48 frames after the fall to 0.0001
};

ClickShape shape_at(const std::vector<float>& x, std::size_t onset) {
  ClickShape c;
  std::size_t ups = 0, first_up = 0, last_up = 0;
  const std::size_t end = std::min(x.size(), onset + kClickFrames + kQuiet);
  for (std::size_t i = onset + 1; i < end; ++i) {
    if (x[i] != 0.0f) c.length = i - onset + 1;
    c.peak = std::max(c.peak, std::abs(x[i]));
    if (i < onset + kClickFrames && x[i - 1] < 0.0f && x[i] >= 0.0f) {
      if (ups++ == 0) first_up = i;
      last_up = i;
    }
  }
  if (ups > 1) c.frequency = static_cast<double>(ups - 1) * kRate / static_cast<double>(last_up - first_up);
  const std::size_t fallen = onset + kAttackFrames + kFallFrames;
  for (std::size_t i = fallen; i < std::min(x.size(), fallen + 48); ++i)
    c.fall_peak = std::max(c.fall_peak, std::abs(x[i]));
  return c;
}

std::vector<float> difference(const std::vector<float>& a, const std::vector<float>& b) {
  std::vector<float> d(a.size());
  for (std::size_t i = 0; i < a.size(); ++i)
    d[i] = a[i] - b[i];
  return d;
}

// ---- generator state ----

TEST(Metronome, ResetForgetsEverythingAndKeepsTheRateAtLeastOne) {
  Rig rig;
  rig.render_until(kStart + 1000, at_120(rig.heard(kStart)));
  ASSERT_NE(rig.metronome.voices[0].remaining, 0u);
  struct Case {
    double rate;
    double expected;
  };
  for (const Case& c : {Case{44100.0, 44100.0}, Case{0.5, 1.0}, Case{-3.0, 1.0}, Case{std::nan(""), 1.0}}) {
    Metronome m = rig.metronome;
    m.reset(c.rate);
    EXPECT_EQ(m.sample_rate, c.expected) << c.rate;
    EXPECT_FALSE(m.clock_set || m.armed);
    EXPECT_EQ(m.frames_rendered, 0u);
    EXPECT_EQ(m.last_beat, kNoBeat);
    EXPECT_EQ(m.voices[0].remaining + m.voices[1].remaining, 0u);
  }
}

// The estimate of the wall-clock time of frame 0 follows jitter slowly and jumps at once.
TEST(Metronome, ClockEstimateSmoothsJitterAndTakesJumps) {
  constexpr double kBlockMs = kBlock * kFrameMs;
  struct Case {
    double second_now;  // the wall clock at the second block, which starts at frame 128
    double expected_origin;
  };
  const Case cases[] = {
      {kWall0 + kBlockMs, kWall0},
      {kWall0 + kBlockMs + 10.0, kWall0 + 0.2},
      {kWall0 + kBlockMs - 99.0, kWall0 - 1.98},
      {kWall0 + kBlockMs + 100.0, kWall0 + 100.0},
      {kWall0 + kBlockMs - 250.0, kWall0 - 250.0},
      {0.0, -kBlockMs},  // a clock before the epoch arrives as 0
  };
  for (const Case& c : cases) {
    Metronome m;
    m.reset(kRate);
    std::vector<float> left(kBlock), right(kBlock);
    render_metronome(m, left.data(), kBlock, right.data(), kBlock, kWall0, kBlockMs, MetronomeSettings{});
    EXPECT_TRUE(m.clock_set);
    EXPECT_EQ(m.time_origin, kWall0);
    render_metronome(m, left.data(), kBlock, right.data(), kBlock, c.second_now, kBlockMs,
                     MetronomeSettings{});
    EXPECT_NEAR(m.time_origin, c.expected_origin, 1e-3) << c.second_now;
  }
}

// ---- clicks in the rendered audio ----

// At 120 bpm the clicks fall every 500 ms of the shared clock from `baslangic`, moved by `kayma`,
// and `fark` carries the local clock over to the shared one.
TEST(Metronome, BeatsFallEvery500MsOfTheSharedClock) {
  struct Case {
    double fark;
    double kayma;
    std::ptrdiff_t shift;  // frames
  };
  const Case cases[] = {
      {0.0, 0.0, 0}, {-3'600'000.0, 12.5, 600}, {250.0, -250.0, -12000}, {86'400'000.0, 1000, 48000}};
  for (const Case& c : cases) {
    Rig rig;
    MetronomeSettings s = at_120(rig.heard(kStart, c.fark));
    s.fark = c.fark;
    s.kayma = c.kayma;
    const std::size_t first = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(kStart) + c.shift);
    rig.render_until(first + 3 * kBeatFrames + kClickFrames + kQuiet, s);
    EXPECT_EQ(onsets(rig.left), grid(first, 4)) << c.fark << " " << c.kayma;
    EXPECT_EQ(rig.left, rig.right);
  }
}

// The first beat of each bar (beat index a multiple of `olcu`) is a 1600 Hz click of 0.9 x ses,
// the others 1000 Hz of 0.55 x ses; every click rises for 2 ms, falls to 0.0001 in 43 ms and ends
// after 60 ms. The index counts from `baslangic`, not from the first beat heard.
TEST(Metronome, FirstBeatOfEachBarIsAccented) {
  struct Case {
    std::uint32_t olcu;
    float ses;
  };
  for (const Case& c : {Case{4, 1.2f}, Case{3, 0.5f}, Case{1, 1.0f}, Case{0, 1.5f}}) {
    Rig rig;
    // Beats 0 to 2 lie before the recording begins; beat 3 is heard at kStart.
    const MetronomeSettings s = at_120(rig.heard(kStart) - 1500.0, c.olcu, c.ses);
    rig.render_until(kStart + 7 * kBeatFrames + kClickFrames + kQuiet, s);
    const auto found = onsets(rig.left);
    ASSERT_EQ(found, grid(kStart, 8)) << c.olcu;
    for (std::size_t k = 0; k < found.size(); ++k) {
      const std::size_t beat = k + 3;
      const bool accent = c.olcu != 0 && beat % c.olcu == 0;
      const float amplitude = (accent ? 0.9f : 0.55f) * c.ses;
      const ClickShape shape = shape_at(rig.left, found[k]);
      SCOPED_TRACE(testing::Message() << "olcu " << c.olcu << " beat " << beat);
      EXPECT_NEAR(shape.frequency, accent ? 1600.0 : 1000.0, 5.0);
      EXPECT_LE(shape.peak, amplitude);
      EXPECT_GE(shape.peak, 0.93f * amplitude);
      EXPECT_EQ(shape.length, kClickFrames);
      EXPECT_GT(shape.fall_peak, 0.75e-4f);
      EXPECT_LE(shape.fall_peak, 1.0001e-4f);
    }
  }
}

// A beat heard up to 5 ms before the first frame of the block that first sees it still sounds, at
// frame 0; an earlier one is skipped and the next beat is the first heard.
TEST(Metronome, ABeatUpTo5MsLateSoundsAtTheBlockStart) {
  struct Case {
    double late_ms;
    std::size_t first_onset;
  };
  const Case cases[] = {{-1.0, kStart + 48}, {0.0, kStart},         {2.5, kStart},
                        {4.9, kStart},       {5.5, kStart + 23736}, {120.0, kStart + 18240}};
  for (const Case& c : cases) {
    Rig rig;
    const MetronomeSettings s = at_120(rig.heard(kStart) - c.late_ms);
    MetronomeSettings off = s;
    off.enabled = false;
    rig.render_until(kStart, off);
    rig.render_until(kStart + kBeatFrames + kClickFrames + kQuiet, s);
    const auto found = onsets(rig.left);
    ASSERT_FALSE(found.empty()) << c.late_ms;
    EXPECT_EQ(found.front(), c.first_onset) << c.late_ms;
  }
}

// A click begun in one block carries on in the next ones exactly as if the whole click had been
// rendered in one block.
TEST(Metronome, AClickContinuesAcrossBlockBoundariesWithoutAGap) {
  constexpr std::size_t kLength = 8192;
  struct Case {
    std::size_t block;
    std::size_t onset;
  };
  for (const Case& c : {Case{128, 1407}, Case{128, 1300}, Case{1, 1000}, Case{97, 2000}, Case{4096, 4095}}) {
    Rig reference(kLength);
    reference.block(at_120(reference.heard(c.onset)));
    Rig rig(c.block);
    rig.render_until(kLength, at_120(rig.heard(c.onset)));
    rig.left.resize(kLength);
    EXPECT_EQ(onsets(reference.left), std::vector<std::size_t>{c.onset});
    EXPECT_EQ(rig.left, reference.left) << c.block << " " << c.onset;
  }
}

// Volume 0 (or one so low that no click would rise above 0.0001) makes no click, and the beats
// passed meanwhile are not played when the volume is raised, not even one just 2.7 ms past.
TEST(Metronome, SilentVolumeCountsBeatsWithoutClicks) {
  for (const float quiet_ses : {0.0f, 0.0001f}) {
    Rig rig;
    MetronomeSettings s = at_120(rig.heard(kStart), 4, quiet_ses);
    rig.render_until(kStart + 2 * kBeatFrames + kBlock, s);  // beat 2 at the start of the last block
    EXPECT_TRUE(std::all_of(rig.left.begin(), rig.left.end(), [](float x) { return x == 0.0f; }));
    EXPECT_EQ(rig.metronome.last_beat, 2);
    s.ses = 1.0f;
    rig.render_until(kStart + 4 * kBeatFrames + kClickFrames + kQuiet, s);
    EXPECT_EQ(onsets(rig.left), grid(kStart + 3 * kBeatFrames, 2)) << quiet_ses;
  }
}

// A snapshot that carries the enabled flag with a tempo outside 30 ... 300 bpm (possible only when a
// block reads the fields of two records) places no beats.
TEST(Metronome, TempoOutsideTheEnablingRangeIsSilent) {
  for (const float bpm : {29.9f, 300.5f, 1000.0f, 0.0f, std::numeric_limits<float>::quiet_NaN()}) {
    Rig rig;
    MetronomeSettings s = at_120(rig.heard(kStart));
    s.bpm = bpm;
    rig.render_until(kStart + kBeatFrames, s);
    EXPECT_TRUE(std::all_of(rig.left.begin(), rig.left.end(), [](float x) { return x == 0.0f; })) << bpm;
    EXPECT_FALSE(rig.metronome.armed);
  }
}

// Switching the metronome off lets the click already sounding finish and plays nothing more;
// switching it on again places the next beats on the same grid.
TEST(Metronome, SwitchingOffLetsTheClickFinish) {
  const std::size_t onset = kStart + 100;
  const std::size_t end = onset + 3 * kBeatFrames + kClickFrames + kQuiet;
  Rig reference;
  const MetronomeSettings s = at_120(reference.heard(onset));
  reference.render_until(end, s);
  Rig rig;
  MetronomeSettings off = s;
  off.enabled = false;
  rig.render_until(kStart + kBlock, s);
  rig.render_until(onset + kBeatFrames + 100 * 48, off);
  EXPECT_FALSE(rig.metronome.armed);
  rig.render_until(end, s);
  EXPECT_EQ(onsets(rig.left),
            (std::vector<std::size_t>{onset, onset + 2 * kBeatFrames, onset + 3 * kBeatFrames}));
  EXPECT_TRUE(std::equal(rig.left.begin(),
                         rig.left.begin() + static_cast<std::ptrdiff_t>(onset + kClickFrames),
                         reference.left.begin()));
}

// Switching on again arms afresh: a beat heard 3.25 ms before the block that switches it on again
// is played a second time, at that block's first frame, over the first click.
TEST(Metronome, SwitchingOnAgainArmsAfresh) {
  const std::size_t onset = kStart + 100;
  Rig reference;
  const MetronomeSettings s = at_120(reference.heard(onset));
  reference.render_until(onset + kBeatFrames, s);
  Rig rig;
  MetronomeSettings off = s;
  off.enabled = false;
  rig.render_until(kStart + kBlock, s);
  rig.block(off);
  rig.render_until(onset + kBeatFrames, s);
  EXPECT_EQ(onsets(difference(rig.left, reference.left)), std::vector<std::size_t>{kStart + 2 * kBlock});
}

// With two clicks sounding, a third one takes voice 0: the first click stops at once, and from the
// next block on the output is what the second and third clicks alone make.
TEST(Metronome, AThirdClickReplacesVoiceZero) {
  // Each block moves `baslangic` (which re-arms) so that a beat 0 is heard at its frame 10.
  struct Run {
    Rig rig;
    std::array<ClickVoice, 2> voices;  // after the third block
  };
  const auto run = [](bool first_click) {
    Run r;
    r.rig.render_until(kStart, at_120(r.rig.heard(kStart) + 10000.0));
    for (std::size_t b = 0; b < 3; ++b) {
      MetronomeSettings s = at_120(r.rig.heard(kStart + b * kBlock + 10), 4, b == 0 ? 1.5f : 0.5f);
      s.enabled = b > 0 || first_click;
      r.rig.block(s);
    }
    r.voices = r.rig.metronome.voices;
    r.rig.render_until(kStart + 3 * kBlock + kClickFrames, at_120(r.rig.heard(kStart + 2 * kBlock + 10)));
    return r;
  };
  const Run all_three = run(true);
  const Run last_two = run(false);
  // Voice 0 holds the third click (118 frames in), voice 1 still the second (246 frames in).
  EXPECT_EQ(all_three.voices[0].position, kBlock - 10);
  EXPECT_EQ(all_three.voices[0].amplitude, 0.45f);
  EXPECT_EQ(all_three.voices[1].position, 2 * kBlock - 10);
  const auto from = static_cast<std::ptrdiff_t>(kStart + 3 * kBlock);
  const std::vector<float>& full = all_three.rig.left;
  const std::vector<float>& without_first = last_two.rig.left;
  EXPECT_FALSE(std::equal(full.begin(), full.begin() + from, without_first.begin()));
  EXPECT_TRUE(std::equal(full.begin() + from, full.end(), without_first.begin() + from));
  EXPECT_TRUE(
      std::any_of(without_first.begin() + from, without_first.end(), [](float x) { return x != 0.0f; }));
}

// Moving the grid with `fark` or `kayma` after a beat has sounded does not play that beat again,
// even where it now lies in the next block; the following beats move by the change.
TEST(Metronome, ChangingFarkOrKaymaDoesNotReplayABeat) {
  struct Case {
    double fark;
    double kayma;
    std::ptrdiff_t shift;  // frames
  };
  const Case cases[] = {
      {0.0, 3.0, 144}, {-3.0, 0.0, 144}, {0.0, -100.0, -4800}, {0.0, 400.0, 19200}, {-2.0, 1.0, 144}};
  for (const Case& c : cases) {
    Rig rig;
    const std::size_t onset = kStart + 20;
    MetronomeSettings s = at_120(rig.heard(onset));
    rig.render_until(kStart + kBlock, s);  // beat 0 sounds from frame 20 of this block
    s.fark = c.fark;
    s.kayma = c.kayma;
    rig.render_until(onset + 2 * kBeatFrames + kClickFrames + kQuiet, s);
    const std::size_t next =
        static_cast<std::size_t>(static_cast<std::ptrdiff_t>(onset + kBeatFrames) + c.shift);
    std::vector<std::size_t> expected{onset};
    for (std::size_t f = next; f + 1 < rig.left.size(); f += kBeatFrames)
      expected.push_back(f);
    EXPECT_EQ(onsets(rig.left), expected) << c.fark << " " << c.kayma;
  }
}

TEST(Metronome, OnlyTheShorterChannelLengthIsRendered) {
  Metronome m;
  m.reset(kRate);
  std::vector<float> left(kBlock, 0.0f), right(kBlock, 0.0f);
  const MetronomeSettings s = at_120(kWall0 + kBlock * kFrameMs);  // beat 0 heard at frame 0 exactly
  render_metronome(m, left.data(), kBlock, right.data(), 64, kWall0, kBlock * kFrameMs, s);
  EXPECT_EQ(m.frames_rendered, 64u);
  EXPECT_NE(left[1], 0.0f);
  EXPECT_TRUE(std::equal(left.begin(), left.begin() + 64, right.begin()));
  EXPECT_TRUE(std::all_of(left.begin() + 64, left.end(), [](float x) { return x == 0.0f; }));
  EXPECT_EQ(m.voices[0].remaining, kClickFrames - 64);
}

// Clicks, overlapping clicks, re-arming, switching, volume changes, blocks of 0 to 512 frames and
// unequal channels: rendering never allocates or locks.
TEST(Metronome, RenderNeverAllocatesOrLocks) {
  Metronome m;
  m.reset(44100.0);
  std::vector<float> left(512), right(512);
  const std::size_t lengths[] = {0, 1, 64, 128, 512, 300};
  const auto counts = test::count_realtime_violations([&] {
    double now = kWall0;
    MetronomeSettings s = at_120(kWall0);
    for (std::size_t k = 0; k < 3000; ++k) {
      const std::size_t n = lengths[k % 6];
      s.enabled = (k / 700) % 4 != 3;
      s.bpm = (k / 900) % 2 ? 300.0f : 120.0f;
      s.baslangic = k % 250 == 7 ? now + 5.0 : s.baslangic;  // re-arms with a beat in this block
      s.kayma = static_cast<double>(k % 50) - 25.0;
      s.ses = (k / 400) % 3 == 1 ? 0.0f : 1.5f;
      std::fill(left.begin(), left.end(), 0.0f);
      render_metronome(m, left.data(), n, right.data(), k % 7 ? n : n / 2, now,
                       static_cast<double>(n) * 1000.0 / 44100.0, s);
      now += static_cast<double>(n) * 1000.0 / 44100.0 + (k % 13 == 0 ? 0.7 : 0.0);
    }
  });
  EXPECT_EQ(counts.allocations, 0u);
  EXPECT_EQ(counts.frees, 0u);
  EXPECT_EQ(counts.unmaps, 0u);
  EXPECT_EQ(counts.locks, 0u);
  EXPECT_NE(m.last_beat, kNoBeat);
}

}  // namespace
}  // namespace varnik::shell
