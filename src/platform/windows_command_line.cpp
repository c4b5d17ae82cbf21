#include "platform/windows_command_line.hpp"

namespace varnik::platform {
namespace {

constexpr std::string_view kNeedsQuotes = " \t\n\v\"";
// What cmd acts on even inside quotes (variables, escapes, delayed expansion, the quote itself) or
// outside them (the command separators and redirections).
constexpr std::string_view kCmdSpecial = "\"%^&|<>!";

}  // namespace

std::string quote_windows_argument(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(kNeedsQuotes) == std::string_view::npos) return std::string(arg);
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count only before a quote: there each stands for itself when doubled.
    out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, '\\');  // before the closing quote
  out += '"';
  return out;
}

std::string windows_command_line(const std::vector<std::string>& args) {
  std::string line;
  for (const auto& a : args) {
    if (!line.empty()) line += ' ';
    line += quote_windows_argument(a);
  }
  return line;
}

std::optional<std::string> cmd_start_command_line(std::string_view url) {
  if (url.empty() || url.size() > kMaxCmdStartAddressSize) return std::nullopt;
  for (const char c : url) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f || kCmdSpecial.find(c) != std::string_view::npos) return std::nullopt;
  }
  return "cmd /C start \"\" \"" + std::string(url) + "\"";
}

}  // namespace varnik::platform
