#pragma once
// The plug-in's diagnostic log: one text file shared by every instance in every host process of the
// user, one line per event, "[{seconds}] [{tag}] {message}\n". Writing never fails towards the
// caller: directory, path and file are set up anew for every line, so a deleted or moved file is
// simply recreated by the next write. The file lives only in a folder of the user's own (owner-only,
// never reached through a link); when the environment names no such folder there is no log, which
// is said once on standard error.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace varnik::log {

enum class Tag : std::uint8_t { Lib, Udp, Ws };

// A shared, thread-safe callable taking one log message; how the stream engine is given its log.
using Sink = std::shared_ptr<const std::function<void(std::string_view)>>;

class DebugLog {
 public:
  using WallClockMillis = std::int64_t (*)() noexcept;

  // The real wall clock unless a test injects another.
  explicit DebugLog(WallClockMillis clock = nullptr) noexcept;

  // Appends one line. Any thread except the audio thread; blocks on the file system; allocates.
  // Errors (no private folder, unwritable file, a link in the file's place) drop the line; the
  // first line this log drops for want of any private folder also puts one note on standard error.
  void write(Tag tag, std::string_view message) const noexcept;

  void lib(std::string_view message) const noexcept { write(Tag::Lib, message); }
  void udp(std::string_view message) const noexcept { write(Tag::Udp, message); }
  void ws(std::string_view message) const noexcept { write(Tag::Ws, message); }

  // A sink writing `UDP` lines through this log; the log object must outlive it. Set-up threads;
  // allocates.
  Sink udp_sink() const;

 private:
  WallClockMillis clock_;
  mutable std::atomic<bool> said_no_folder_{false};
};

// The process-wide log on the real clock. Any thread.
const DebugLog& debug_log() noexcept;

// The text of one line for a wall-clock reading in milliseconds. Pure; allocates.
std::string format_line(std::int64_t wall_clock_millis, Tag tag, std::string_view message);

// The log file under a base directory: <base>/Varnik/VarnikVST/debug.log. Any thread; allocates.
std::filesystem::path log_file_under(const std::filesystem::path& base);
// Where lines go right now: the log file under the platform's application data base directory, or
// nothing when there is none (and so no log). Any thread; allocates.
std::optional<std::filesystem::path> log_file_path();

}  // namespace varnik::log
