/*
 * Exercises the cell that passes metronome settings between threads, first alone and then with a
 * writer thread racing the reader. The single-threaded test pins the starting value and a full
 * round trip through store and snapshot. The racing test compares fields one by one, because it
 * lets a snapshot mix fields of the two records.
 */
#include "instance/metronome_settings.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/metronome_settings_print.hpp"

namespace varnik::instance {
namespace {

TEST(MetronomeSettingsCell, StartsAllZeroAndHandsOverWholeRecords) {
  MetronomeSettingsCell cell;
  EXPECT_EQ(cell.snapshot(), MetronomeSettings{});
  const MetronomeSettings s{1700000000000.25, -12.5, 3.0, 133.5f, 7, 1.25f, true};
  cell.store(s);
  EXPECT_EQ(cell.snapshot(), s);
}

// A reader racing a writer sees every field as one of the two records stored, never a torn value.
TEST(MetronomeSettingsCell, ConcurrentSnapshotsSeeEachFieldFromOneOfTheRecords) {
  const MetronomeSettings a{1.0e12, -5.0, 10.0, 90.0f, 3, 0.5f, true};
  const MetronomeSettings b{2.5e12, 86400000.0, -1000.0, 250.0f, 11, 1.5f, false};
  MetronomeSettingsCell cell;
  cell.store(a);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (std::size_t k = 0; !stop.load(std::memory_order_relaxed); ++k)
      cell.store(k % 2 ? a : b);
  });
  for (int k = 0; k < 20000; ++k) {
    const MetronomeSettings s = cell.snapshot();
    ASSERT_TRUE(s.baslangic == a.baslangic || s.baslangic == b.baslangic);
    ASSERT_TRUE(s.fark == a.fark || s.fark == b.fark);
    ASSERT_TRUE(s.kayma == a.kayma || s.kayma == b.kayma);
    ASSERT_TRUE(s.bpm == a.bpm || s.bpm == b.bpm);
    ASSERT_TRUE(s.olcu == a.olcu || s.olcu == b.olcu);
    ASSERT_TRUE(s.ses == a.ses || s.ses == b.ses);
  }
  // The writer loops until it sees this flag, so it has to be set before join or the test would
  // hang.
  stop = true;
  writer.join();
}

}  // namespace
}  // namespace varnik::instance
