/*
 * Appends tagged, timestamped lines to a per-user log file. Each write finds the path, creates the
 * folder, formats the line and appends it; a failure drops the line and never reaches the caller.
 * A missing base folder is reported on stderr once per log object.
 */
#include "log/debug_log.hpp"

#include <charconv>
#include <cstdio>

#include "platform/clock.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"

namespace varnik::log {
namespace {

std::string_view tag_text(Tag tag) noexcept {
  switch (tag) {
    case Tag::Lib:
      return "LIB";
    case Tag::Udp:
      return "UDP";
    case Tag::Ws:
      return "WS";
  }
  // Reached only by a value outside the enumerators.
  return "LIB";
}

}  // namespace

// A null clock selects the platform's wall clock, so write can call clock_ unchecked.
DebugLog::DebugLog(WallClockMillis clock) noexcept : clock_(clock ? clock : &platform::wall_clock_millis) {}

void DebugLog::write(Tag tag, std::string_view message) const noexcept {
  try {
    const auto file = log_file_path();
    if (!file) {
      // Never a shared folder instead: another user could have put a link to any of ours there.
      if (!said_no_folder_.exchange(true, std::memory_order_relaxed))
        std::fputs(
            "varnik: no diagnostic log: no per-user folder is set (LOCALAPPDATA, XDG_STATE_HOME, HOME)\n",
            stderr);
      return;
    }
    std::string error;
    if (!platform::make_private_directories(file->parent_path(), error)) return;
    platform::append_to_file(*file, format_line(clock_(), tag, message));
  } catch (...) {
    // Out of memory while building the path or the line: the line is lost, as any other failure.
  }
}

// The sink holds a plain pointer to this log, so the log must outlive every copy of it.
Sink DebugLog::udp_sink() const {
  return std::make_shared<const std::function<void(std::string_view)>>(
      [this](std::string_view message) { udp(message); });
}

const DebugLog& debug_log() noexcept {
  // Built on the first call; the language makes that initialization happen once even when threads
  // race.
  static const DebugLog instance;
  return instance;
}

std::string format_line(std::int64_t wall_clock_millis, Tag tag, std::string_view message) {
  // Whole seconds, with times before the epoch shown as 0: 1500 with Tag::Udp and "x" gives "[1]
  // [UDP] x".
  const std::int64_t seconds = wall_clock_millis < 0 ? 0 : wall_clock_millis / 1000;
  char digits[24];
  const auto [end, ec] = std::to_chars(std::begin(digits), std::end(digits), seconds);
  (void)ec;  // 24 characters always hold an int64

  const std::string_view tag_part = tag_text(tag);
  std::string line;
  line.reserve(static_cast<std::size_t>(end - digits) + tag_part.size() + message.size() + 6);
  line += '[';
  // to_chars writes no terminating zero, so the digits are appended by range.
  line.append(digits, end);
  line += "] [";
  line += tag_part;
  line += "] ";
  line += message;
  line += '\n';
  return line;
}

std::filesystem::path log_file_under(const std::filesystem::path& base) {
  return base / "Varnik" / "VarnikVST" / "debug.log";
}

std::optional<std::filesystem::path> log_file_path() {
  const auto base = platform::app_data_base_directory();
  if (!base) return std::nullopt;
  return log_file_under(*base);
}

}  // namespace varnik::log
