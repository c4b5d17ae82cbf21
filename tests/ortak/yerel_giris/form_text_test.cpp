/*
 * Tables for the two text helpers of the sign-in form: decoding a form field and quoting a string
 * for JSON.
 */
#include "ortak/yerel_giris/form_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace varnik::ortak::yerel_giris {
namespace {

using namespace std::string_view_literals;

// A plus counts as a space, also inside a percent code, where a leading space is let through: %+1
// is read as "% 1" and gives byte 1. Incomplete codes stay as text, and invalid UTF-8 becomes
// U+FFFD.
TEST(FormText, DecodeFormComponent) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"", ""},
      {"abc", "abc"},
      {"a+b++c", "a b  c"},
      {"%2B", "+"},
      {"%2b%41", "+A"},
      {"%+1", "\x01"},
      {"%+A", "\n"},
      {"a%4", "a%4"},
      {"%", "%"},
      {"%%41", "%A"},
      {"%zz", "%zz"},
      {"%4g", "%4g"},
      {"%+", "% "},
      {"%+g", "% g"},
      {"%00x", "\0x"sv},
      {"%C5%9F", "\xC5\x9F"},
      {"%C5", "\xEF\xBF\xBD"},
      {"%FF%FE", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xFF", "\xEF\xBF\xBD"},
      {"eyJ.a-b_c", "eyJ.a-b_c"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_form_component(c.in), c.out) << testing::PrintToString(c.in);
  }
}

TEST(FormText, JsonQuote) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"", R"("")"},
      {"abc", R"("abc")"},
      {R"(a"b)", R"("a\"b")"},
      {R"(a\b)", R"("a\\b")"},
      {"\n\t\x1F", R"("\u000a\u0009\u001f")"},
      {"\0"sv, R"("\u0000")"},
      {"\x7F", "\"\x7F\""},
      {" ", R"(" ")"},
      {"/", R"("/")"},
      {"Giri\xC5\x9F", "\"Giri\xC5\x9F\""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(json_quote(c.in), c.out) << testing::PrintToString(c.in);
}

}  // namespace
}  // namespace varnik::ortak::yerel_giris
