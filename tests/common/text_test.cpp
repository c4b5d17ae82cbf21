#include "common/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace varnik::common {
namespace {

TEST(TrimWhiteSpace, Table) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {"abc", "abc"},
      {" \t\r\n abc \n", "abc"},
      {"a b", "a b"},
      {"\xC2\xA0x\xE3\x80\x80", "x"},      // no-break space, ideographic space
      {"\xE2\x80\x83x\xE2\x80\xA8", "x"},  // em space, line separator
      {"\xC3\xA9 ", "\xC3\xA9"},           // é is not white space
      {" \xFF ", "\xFF"},                  // an invalid byte stops the trim
      {" \x80", "\x80"},                   // a lone continuation byte is not white space
  };
  for (const auto& c : cases)
    EXPECT_EQ(trim_white_space(c.in), c.out) << "input: " << c.in;
}

TEST(ReplaceInvalidUtf8, Table) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"", ""},
      {"abc", "abc"},
      {"Giri\xC5\x9F", "Giri\xC5\x9F"},
      {"\xF0\x9F\x8E\xB8", "\xF0\x9F\x8E\xB8"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong: each byte alone
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xE2\x82", "\xEF\xBF\xBD"},                              // truncated: one replacement
      {"\xE2\x82"
       "x",
       "\xEF\xBF\xBD"
       "x"},
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
      {"\x80", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(replace_invalid_utf8(c.in), c.out) << testing::PrintToString(c.in);
}

TEST(IsValidUtf8, Table) {
  struct Case {
    std::string in;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain", true},
      {"\xC3\xA7\xC4\xB1", true},   // çı
      {"\xF0\x9F\x8E\xB5", true},   // U+1F3B5
      {"\xC0\xAF", false},          // overlong '/'
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xE2\x82", false},          // truncated
      {"\xFF", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_valid_utf8(c.in), c.valid) << "input: " << c.in;
}

// A Windows path keeps its backslashes readable once quoted; a quote inside cannot end it early.
TEST(Quoted, Table) {
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"", R"("")"},
      {"/home/ayse/state", R"("/home/ayse/state")"},
      {R"(C:\Users\Ayse)", R"("C:\\Users\\Ayse")"},
      {R"(a"b)", R"("a\"b")"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(quoted(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace varnik::common
