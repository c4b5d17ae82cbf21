/*
 * Pins, character for character, the Windows command lines built from argument lists and web
 * addresses. The first test covers quoting one argument and then joining several; the second
 * covers the line handed to `cmd`, which is either built whole or refused with no value. The
 * expectations are plain text, so no program is started.
 */
#include "platform/windows_command_line.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace varnik::platform {
namespace {

TEST(WindowsCommandLine, ArgumentsAreQuotedByTheRuntimesRules) {
  struct Case {
    const char* arg;
    const char* quoted;
  };
  // Backslashes double only when a quote follows. In the last case the pair before the space stays
  // two, while the final pair meets the closing quote and becomes four.
  const Case cases[] = {
      {"plain", "plain"},
      {"", R"("")"},
      {"two words", R"("two words")"},
      {"tab\there", "\"tab\there\""},
      {"new\nline", "\"new\nline\""},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(C:\dir\file)", R"(C:\dir\file)"},                         // backslashes alone stand for themselves
      {R"(\\server\share)", R"(\\server\share)"},                   //
      {R"(a\"b)", R"("a\\\"b")"},                                   // a backslash before a quote is doubled
      {R"(C:\Program Files\app\)", R"("C:\Program Files\app\\")"},  // and so is one before the closing quote
      {R"(x\\ y\\)", R"("x\\ y\\\\")"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(quote_windows_argument(c.arg), c.quoted) << "argument [" << c.arg << "]";
  // An empty argument must appear as `""`, or it would vanish and shift those after it.
  EXPECT_EQ(windows_command_line({"prog.exe", "", "a b", "c"}), R"(prog.exe "" "a b" c)");
  EXPECT_EQ(windows_command_line({}), "");
}

TEST(WindowsCommandLine, CmdStartTakesAnAddressInQuotesAndRefusesWhatCmdWouldAct) {
  // The prefix has 21 characters, so 21 + (limit - 20 - 1) lands exactly on the limit.
  const std::string longest(kMaxCmdStartAddressSize - 20, 'a');
  const std::string at_limit = "https://example.test/" + longest.substr(0, longest.size() - 1);
  ASSERT_EQ(at_limit.size(), kMaxCmdStartAddressSize);
  struct Case {
    std::string url;
    std::optional<std::string> line;
  };
  // `start` takes its first quoted argument as a window title, hence the empty one before the
  // address. Percent signs are refused because `cmd` expands variables even inside quotes.
  const Case cases[] = {
      {"https://example.test/a", R"(cmd /C start "" "https://example.test/a")"},
      {"https://example.test/a;b,c=d (e)", R"x(cmd /C start "" "https://example.test/a;b,c=d (e)")x"},
      {at_limit, "cmd /C start \"\" \"" + at_limit + "\""},
      {at_limit + "b", std::nullopt},
      {"", std::nullopt},
      {"https://example.test/\"&calc", std::nullopt},
      {"https://example.test/%PATH%", std::nullopt},
      {"https://example.test/a^b", std::nullopt},
      {"https://example.test/a&b", std::nullopt},
      {"https://example.test/a|b", std::nullopt},
      {"https://example.test/a<b", std::nullopt},
      {"https://example.test/a>b", std::nullopt},
      {"https://example.test/a!b", std::nullopt},
      {"https://example.test/a\nb", std::nullopt},
      {"https://example.test/a\x7f", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(cmd_start_command_line(c.url), c.line) << "address [" << c.url.substr(0, 40) << "]";
}

}  // namespace
}  // namespace varnik::platform
