#include "common/text16.hpp"

#include <gtest/gtest.h>

#include <string>

namespace varnik::common {
namespace {

TEST(Utf16, RoundTripsCutsWholeCharactersAndReplacesBadBytes) {
  const struct {
    std::string in;
    std::size_t capacity;  // units, terminator included
    std::u16string units;
    std::string back;
  } cases[] = {
      {"Gain", 128, u"Gain", "Gain"},
      {"Ağ ışık", 128, u"Ağ ışık", "Ağ ışık"},
      {"\xF0\x9F\x8E\xB5x", 128, u"\U0001F3B5x", "\xF0\x9F\x8E\xB5x"},  // a surrogate pair
      {"abcdef", 4, u"abc", "abc"},
      {"a\xF0\x9F\x8E\xB5", 3, u"a", "a"},  // the pair does not fit: left out whole
      {"a\xF0\x9F\x8E\xB5", 4, u"a\U0001F3B5", "a\xF0\x9F\x8E\xB5"},
      {"\xFF", 8, u"\uFFFD", "\xEF\xBF\xBD"},
      {"", 1, u"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    char16_t out[128];
    to_utf16(c.in, out, c.capacity);
    EXPECT_EQ(std::u16string(out), c.units);
    EXPECT_EQ(from_utf16(out, c.capacity), c.back);
  }
  // Reading stops at the capacity even without a terminator.
  const char16_t unterminated[3] = {u'x', u'y', u'z'};
  EXPECT_EQ(from_utf16(unterminated, 2), "xy");
}

}  // namespace
}  // namespace varnik::common
