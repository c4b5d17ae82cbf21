/*
 * Checks the debug log end to end: how a line is formatted, which folder it goes to, and what
 * happens when that folder is missing, blocked, replaced by a link or shared by several writers.
 * Most tests point LOCALAPPDATA at a temporary folder, write through DebugLog with a clock that
 * stands still, then read the file back and compare it byte for byte. Tests that need another
 * environment put a second ScopedEnv over the fixture's. The environment and the working directory
 * belong to the whole process, so a test that changes them has to put them back.
 */
#include "log/debug_log.hpp"

#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace varnik::log {
namespace {

// Milliseconds. The log prints whole seconds, so each line written with this clock starts with
// [1765000123].
std::int64_t fixed_clock() noexcept {
  return 1'765'000'123'456;
}

class DebugLogTest : public ::testing::Test {
 protected:
  DebugLogTest() { env_.set("LOCALAPPDATA", dir_.path().string()); }

  std::filesystem::path file() const { return log_file_under(dir_.path()); }

  // Read in binary so that line endings are compared as they were written. A file that does not
  // exist reads as an empty string.
  std::string contents() const {
    std::ifstream in(file(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Declared before env_, so it is destroyed after it: the folder outlives the setting that names
  // it.
  test::TempDir dir_;
  test::ScopedEnv env_;
};

// Milliseconds are cut, not rounded: 1765000123999 gives 1765000123 and 999 gives 0. A time before
// 1970 is held at 0, so -86400000 does not print as -86400. The message goes in unescaped, line
// breaks and quotes included.
TEST(FormatLine, Table) {
  struct Case {
    std::int64_t millis;
    Tag tag;
    std::string message, line;
  } cases[] = {
      {1'765'000'123'999, Tag::Lib, "Plugin::initialize() called",
       "[1765000123] [LIB] Plugin::initialize() called\n"},
      {1'000, Tag::Udp, "", "[1] [UDP] \n"},
      {999, Tag::Ws, "x", "[0] [WS] x\n"},
      {-86'400'000, Tag::Lib, "before 1970", "[0] [LIB] before 1970\n"},
      {0, Tag::Ws, "two\nlines \"as is\"", "[0] [WS] two\nlines \"as is\"\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(format_line(c.millis, c.tag, c.message), c.line);
}

#if defined(_WIN32)
TEST(LogFilePath, UnderLocalAppDataWithWindowsSeparatorsElseNone) {
  const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
      {"C:\\Users\\u\\AppData\\Local", "C:\\Users\\u\\AppData\\Local\\Varnik\\VarnikVST\\debug.log"},
      {std::nullopt, std::nullopt},
  };
  for (const auto& [local_app_data, expected] : cases) {
    test::ScopedEnv env;
    env.set("LOCALAPPDATA", local_app_data);
    const auto path = log_file_path();
    EXPECT_EQ(path ? std::optional<std::string>(path->string()) : std::nullopt, expected);
  }
}
#endif

TEST_F(DebugLogTest, WritesEachTagUnderTheBaseDirectory) {
  const DebugLog log(&fixed_clock);
  log.lib("a");
  log.udp("b");
  log.ws("c");
  (*log.udp_sink())("d");
  EXPECT_EQ(log_file_path(), file());
  EXPECT_EQ(contents(),
            "[1765000123] [LIB] a\n[1765000123] [UDP] b\n[1765000123] [WS] c\n[1765000123] [UDP] d\n");
}

TEST_F(DebugLogTest, DeletedFileIsRecreatedByTheNextWrite) {
  // One DebugLog writes both before and after the removal, so it may not rely on a folder or file
  // it made earlier; a handle kept open on the deleted file would lose the second line on POSIX.
  const DebugLog log(&fixed_clock);
  log.lib("first");
  std::filesystem::remove_all(dir_.path() / "Varnik");
  log.lib("second");
  EXPECT_EQ(contents(), "[1765000123] [LIB] second\n");
}

TEST_F(DebugLogTest, UnwritableLocationDropsLinesSilently) {
  // A regular file where the base directory should be: neither the directory nor the file can be
  // made (unlike permission bits, this holds for root too). The line is dropped: not written into
  // the file in the way, and not written to another place instead.
  const auto blocker = dir_.path() / "blocker";
  // The temporary stream closes at the end of this statement, so the x is on disk before the log
  // runs.
  std::ofstream(blocker) << "x";
  test::ScopedEnv env;
  env.set("LOCALAPPDATA", blocker.string());
  // Both fallbacks point inside the test's own folder, so a log written to either would turn up in
  // the listing below.
  env.set("XDG_STATE_HOME", (dir_.path() / "state").string());
  env.set("HOME", (dir_.path() / "home").string());
  const DebugLog log(&fixed_clock);
  log.lib("lost");
  log.ws("lost too");
  std::vector<std::filesystem::path> made;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path()))
    made.push_back(entry.path());
  EXPECT_EQ(made, std::vector<std::filesystem::path>{blocker});
  std::ifstream in(blocker);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "x");
}

// Where the old fallback put the log, and the temporary folder itself: places other users write to.
TEST_F(DebugLogTest, WithoutAPerUserFolderNothingIsWrittenAndThatIsSaidOnce) {
  namespace fs = std::filesystem;
#if defined(_WIN32)
  const fs::path old_fallback = "C:\\Temp";
#else
  const fs::path old_fallback = "/tmp";
#endif
  const fs::path shared[] = {log_file_under(old_fallback), log_file_under(fs::temp_directory_path())};
  // These places may already hold a log from elsewhere, so the test compares sizes before and
  // after instead of expecting no file. An absent file is kept as nullopt, which also catches one
  // being created.
  std::vector<std::optional<std::uintmax_t>> sizes_before;
  for (const auto& f : shared) {
    std::error_code ec;
    const auto size = fs::file_size(f, ec);
    sizes_before.push_back(ec ? std::nullopt : std::optional(size));
  }

  test::ScopedEnv env;
  env.set("LOCALAPPDATA", std::nullopt).set("XDG_STATE_HOME", std::nullopt).set("HOME", std::nullopt);
  EXPECT_EQ(log_file_path(), std::nullopt);
  const DebugLog log(&fixed_clock);
  ::testing::internal::CaptureStderr();
  log.lib("nowhere");
  log.ws("nowhere either");
  log.udp("nor here");
  const std::string said = ::testing::internal::GetCapturedStderr();
  // Three writes under three tags give one line of text in total. The capture starts after the log
  // is constructed, so that line has to come from the writes.
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_NE(said.find("LOCALAPPDATA"), std::string::npos) << said;

  for (std::size_t i = 0; i < std::size(shared); ++i) {
    std::error_code ec;
    const auto size = fs::file_size(shared[i], ec);
    EXPECT_EQ(ec ? std::nullopt : std::optional(size), sizes_before[i]) << shared[i];
  }
}

#if !defined(_WIN32)
TEST_F(DebugLogTest, FoldersAndFileAreTheOwnersAlone) {
  namespace fs = std::filesystem;
  const DebugLog log(&fixed_clock);
  log.lib("first");
  const auto folder = file().parent_path();
  // A folder of ours that was left open to others is closed again by the next line.
  fs::permissions(folder, fs::perms::all);
  log.lib("second");
  // The parent folder is checked too: each level made for the log is 0700, not just the innermost.
  EXPECT_EQ(fs::status(folder.parent_path()).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(file()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(contents(), "[1765000123] [LIB] first\n[1765000123] [LIB] second\n");
}
#endif

// Links planted in the log's place, at the file or at its folder, a hard link among them: the line
// is dropped and what they point to stays as it was.
TEST_F(DebugLogTest, LinksInTheLogsPlaceAreNotFollowed) {
  namespace fs = std::filesystem;
  const auto folder = file().parent_path();
  const auto elsewhere = dir_.path() / "elsewhere";
  // Carries the log's own file name, so a log that followed the link at the folder would land on
  // this very file.
  const auto victim = elsewhere / "debug.log";
  enum class Kind { Symbolic, Hard };
  const struct {
    const char* what;
    fs::path link, target;
    Kind kind;
  } cases[] = {
      {"a link at the file", file(), victim, Kind::Symbolic},
      {"a link at the folder", folder, elsewhere, Kind::Symbolic},
      {"a hard link at the file", file(), victim, Kind::Hard},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_.path());
    // Only the link's parent is made, which leaves the link's own place free: for the folder case
    // that means the log folder itself does not exist yet.
    fs::create_directories(c.link.parent_path());
    fs::create_directories(elsewhere);
    std::ofstream(victim) << "x";
    std::error_code ec;
    if (c.kind == Kind::Hard)
      fs::create_hard_link(c.target, c.link, ec);
    else if (fs::is_directory(c.target))
      fs::create_directory_symlink(c.target, c.link, ec);
    else
      fs::create_symlink(c.target, c.link, ec);
    // Skipping returns from the whole test, so the cases after this one do not run either.
    if (ec) GTEST_SKIP() << "links cannot be made here: " << ec.message();

    DebugLog(&fixed_clock).lib("not through a link");
    std::ifstream in(victim, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "x");
    // The link must still be there, not swapped for a real file or folder. A hard link is no
    // different from an ordinary file, so this check cannot apply to it.
    if (c.kind == Kind::Symbolic) {
      EXPECT_TRUE(fs::is_symlink(c.link));
    }
  }
}

TEST_F(DebugLogTest, EmptyBaseIsRelativeToTheWorkingDirectory) {
  test::ScopedEnv env;
  env.set("LOCALAPPDATA", "");
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir_.path());
  DebugLog(&fixed_clock).lib("here");
  // Put back before the check, since later tests share this process's working directory.
  std::filesystem::current_path(cwd);
  EXPECT_EQ(contents(), "[1765000123] [LIB] here\n");
}

// Threads of this process and a second process (Linux: a fork; Windows has none) write lines of
// many sizes at once; every line must arrive whole.
TEST_F(DebugLogTest, ConcurrentWritersNeverInterleave) {
  constexpr int kThreads = 4;
#if defined(_WIN32)
  constexpr int kProcesses = 0;
#else
  constexpr int kProcesses = 1;
#endif
  constexpr int kLines = 300;
  const auto payload = [](int writer, int i) {
    return "w" + std::to_string(writer) + "-" + std::to_string(i) + ":" +
           std::string(static_cast<std::size_t>(1 + (i * 37) % 5000), static_cast<char>('a' + writer));
  };
  // Each writer makes its own DebugLog, so lines must stay whole without a shared object.
  const auto write_lines = [&](int writer) {
    const DebugLog log(&fixed_clock);
    for (int i = 0; i < kLines; ++i)
      log.ws(payload(writer, i));
  };

#if !defined(_WIN32)
  // Forked before the threads start, because a child copies only the calling thread and could
  // inherit a lock another one held.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child takes number 4, after the threads' 0 to 3, and leaves by _exit so that it does not
  // go on to run the rest of the tests.
  if (child == 0) {
    write_lines(kThreads);
    ::_exit(0);
  }
#endif
  std::vector<std::thread> threads;
  for (int w = 0; w < kThreads; ++w)
    threads.emplace_back(write_lines, w);
  for (auto& t : threads)
    t.join();
#if !defined(_WIN32)
  int status = 0;
  // Waited for before the file is read, so that the child's lines are all in.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
#endif

  std::map<int, int> per_writer;
  std::istringstream lines(contents());
  const std::string prefix = "[1765000123] [WS] ";
  std::string line;
  while (std::getline(lines, line)) {
    ASSERT_EQ(line.rfind(prefix, 0), 0u) << line.substr(0, 80);
    int writer = -1, i = -1;
    ASSERT_EQ(std::sscanf(line.c_str() + prefix.size(), "w%d-%d:", &writer, &i), 2) << line.substr(0, 80);
    // A torn or mixed line differs from the rebuilt text in length or letter.
    ASSERT_EQ(line.substr(prefix.size()), payload(writer, i));
    ++per_writer[writer];
  }
  ASSERT_EQ(per_writer.size(), std::size_t{kThreads + kProcesses});
  for (const auto& [writer, count] : per_writer)
    EXPECT_EQ(count, kLines) << "writer " << writer;
}

}  // namespace
}  // namespace varnik::log
