#pragma once
// Command lines for Windows child processes. Windows hands a program one string, which the program
// splits itself: most by the C runtime's rules (those of CommandLineToArgvW), cmd.exe by its own.
// Pure string work, built on every platform so that the rules are tested where the suite runs.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnik::platform {

// `arg` as one argument under the C runtime's rules: unchanged when it is not empty and holds no
// space, tab, newline, vertical tab or quote; otherwise in quotes, with each quote escaped by a
// backslash and the backslashes before a quote or the closing quote doubled. Any thread; allocates.
std::string quote_windows_argument(std::string_view arg);

// The arguments, each quoted as above, joined by single spaces. Any thread; allocates.
std::string windows_command_line(const std::vector<std::string>& args);

// The longest web address cmd_start_command_line takes: cmd's command line holds at most 8191
// characters, and the address shares it with `cmd /C start ""`.
inline constexpr std::size_t kMaxCmdStartAddressSize = 8000;

// The command line that opens `url` through cmd's `start`:  cmd /C start "" "url"  (the empty title
// first, since start takes a first quoted argument as the window title). The address always goes in
// quotes, where cmd's separators (space, comma, semicolon, equals) are plain text; and cmd gives
// some characters a meaning even there, so an address holding a quote, %, ^, &, |, <, >, ! or a
// control character, or longer than kMaxCmdStartAddressSize, is refused (nullopt): no address can
// change what the command does. Any thread; allocates.
std::optional<std::string> cmd_start_command_line(std::string_view url);

}  // namespace varnik::platform
