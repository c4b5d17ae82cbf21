/*
 * Pins down the text protocol spoken between the plug-in and its helper, one command or reply per
 * line. Formatting ends a line with a newline, LineReader cuts the received bytes at newlines and
 * hands lines out without them, and the parsers take such bare lines. Parsing is strict: a wrong
 * field count, a stray space or a number out of range gives no result rather than a partial one.
 */
#include "editor/helper_protocol.hpp"

#include <gtest/gtest.h>

#include <string>

namespace varnik::editor {
namespace {

TEST(HelperProtocol, LinesRoundTripAndMalformedOnesAreRefused) {
  const std::string token(43, 'T');
  // The fields are view, port, window, token, but the line puts the token before the window. The
  // window is written in decimal: 0x2a00004 becomes 44040196.
  const HelperCommand open{HelperCommandKind::Open, 7, 41234, 0x2a00004, token};
  EXPECT_EQ(format_command(open), "open 7 41234 " + token + " 44040196\n");
  const auto back = parse_command("open 7 41234 " + token + " 44040196");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->view, 7u);
  EXPECT_EQ(back->control_port, 41234);
  EXPECT_EQ(back->window, 0x2a00004u);
  EXPECT_EQ(back->token, token);
  // No token (no control server yet), or anything that is not a token's text, goes as "-".
  EXPECT_EQ(format_command({HelperCommandKind::Open, 7, 41234, 5, "a b"}), "open 7 41234 - 5\n");
  EXPECT_EQ(parse_command("open 7 41234 - 5")->token, "");
  // The commands that name a view and nothing else.
  for (const auto& [kind, line] :
       {std::pair{HelperCommandKind::Close, "close 7"}, std::pair{HelperCommandKind::Hide, "hide 7"},
        std::pair{HelperCommandKind::Show, "show 7"}}) {
    // The zero port, zero window and empty token leave no trace in the line.
    EXPECT_EQ(format_command({kind, 7, 0, 0, {}}), std::string(line) + "\n");
    const auto parsed = parse_command(line);
    ASSERT_TRUE(parsed) << line;
    EXPECT_EQ(parsed->kind, kind) << line;
    EXPECT_EQ(parsed->view, 7u) << line;
  }
  // The largest 32-bit view still parses; 4294967296, one more, is among the refused lines below.
  EXPECT_EQ(parse_command("hide 4294967295")->view, 4294967295u);

  const auto failed = parse_reply("failed 3 no such window: 0x5");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->kind, HelperReplyKind::Failed);
  EXPECT_EQ(failed->error, "no such window: 0x5");
  // A newline inside the error would end the reply early and leave "lines" to be read as a
  // separate line, so it is sent as a space.
  EXPECT_EQ(format_reply({HelperReplyKind::Failed, 3, "two\nlines"}), "failed 3 two lines\n");
  EXPECT_EQ(parse_reply("built 3")->view, 3u);

  // Port 65536 is one past 16 bits, and window 0 is refused although it is a valid number.
  for (const char* bad : {"",
                          "open",
                          "open 1 2",
                          "open 1 2 3",
                          "open 1 2 - 3 4",
                          "open 1 65536 - 3",
                          "open 1 2 - 0",
                          "open -1 2 - 3",
                          "open 1 2 - 3x",
                          "open  1 2 - 3",
                          "open 1 2 short 3",
                          "open 1 2 3",
                          "close",
                          "close 1 2",
                          "close x",
                          "OPEN 1 2 - 3",
                          "built",
                          "built 1 2",
                          "open 1 2 - 3 ",
                          "close 1 ",
                          "close ",
                          "hide",
                          "hide ",
                          "hide 1 ",
                          "hide 1 2",
                          "hide x",
                          "hide -1",
                          "hide 4294967296",
                          "hide  1",
                          "HIDE 1",
                          "show",
                          "show 1 2",
                          "show +1",
                          "show 0x1",
                          "shown 1",
                          "hidden 1"}) {
    EXPECT_FALSE(parse_command(bad)) << bad;
  }
  // The last three have the right length of 43, so only their final character can get them
  // refused.
  for (const std::string& bad_token : {std::string(42, 'a'), std::string(44, 'a'), std::string(42, 'a') + "'",
                                       std::string(42, 'a') + "=", std::string(42, 'a') + "+"}) {
    EXPECT_FALSE(parse_command("open 1 2 " + bad_token + " 3")) << bad_token;
  }
  // Commands are not accepted as replies, even well-formed ones such as "hide 1".
  for (const char* bad : {"", "built", "built x", "built 1 extra", "built 1 ", "failed", "failed x why",
                          "done 1", "hide 1", "show 1"})
    EXPECT_FALSE(parse_reply(bad)) << bad;
}

TEST(HelperProtocol, LineReaderCutsLinesAndDropsOverlongOnesWhole) {
  LineReader reader;
  reader.append("built 1\nbui");
  EXPECT_EQ(reader.next(), "built 1");
  // The unfinished "bui" stays buffered until "lt 2" and its newline complete it.
  EXPECT_EQ(reader.next(), std::nullopt);
  reader.append("lt 2\n");
  EXPECT_EQ(reader.next(), "built 2");

  // An overlong line, arriving in pieces, is skipped up to its end; the next line survives.
  reader.append(std::string(kMaxHelperLine, 'x'));
  EXPECT_EQ(reader.next(), std::nullopt);
  // These 100 bytes belong to the line already being dropped; a reader that forgot this would
  // return them as a line of their own.
  reader.append(std::string(100, 'y') + "\nbuilt 3\n");
  EXPECT_EQ(reader.next(), "built 3");
  EXPECT_EQ(reader.next(), std::nullopt);
}

}  // namespace
}  // namespace varnik::editor
