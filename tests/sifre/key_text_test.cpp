/*
 * Checks the text form of a 32-byte key: Base64 with padding, decoded strictly so that one key has
 * one spelling apart from surrounding white space. A fixed key is encoded once, and damaged copies
 * of that text go through a table of accepted and refused forms.
 */
#include "sifre/key_text.hpp"

#include <gtest/gtest.h>

namespace varnik::sifre {
namespace {

// Bytes run 3, 11, 19 up to 251, all different, so a swapped or dropped byte shows.
const Key kKey = [] {
  Key k{};
  for (std::size_t i = 0; i < k.size(); ++i)
    k[i] = static_cast<std::uint8_t>(i * 8 + 3);
  return k;
}();

TEST(KeyText, RoundTripsAs44Characters) {
  const std::string text = key_to_text(kKey);
  // 32 bytes are 256 bits, which take 43 six-bit digits with two bits spare, then one padding
  // character.
  EXPECT_EQ(text.size(), 44u);
  EXPECT_EQ(text.back(), '=');
  EXPECT_EQ(key_from_text(text), kKey);
  EXPECT_EQ(key_to_text(Key{}), "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=");
}

TEST(KeyText, StrictDecodingTable) {
  const std::string good = key_to_text(kKey);
  std::string bad_trailing_bits =
      "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAB=";  // 'B' leaves a 1 in the unused bits
  // This and the next two edits keep the length at 44, so the characters themselves must cause the
  // refusal.
  std::string url_alphabet = good;
  url_alphabet[5] = '-';
  std::string inner_space = good;
  inner_space[10] = ' ';
  std::string high_bytes = good;  // "Џ", two bytes, where two characters were
  high_bytes[27] = '\xD0';
  high_bytes[28] = '\x8F';

  struct Case {
    const char* name;
    std::string text;
    bool accepted;
  } cases[] = {
      {"canonical", good, true},
      {"white space around", " \t\n" + good + "\r\n ", true},
      {"unicode white space around", "\xC2\xA0" + good + "\xE3\x80\x80", true},
      {"43 characters, padding left out", good.substr(0, 43), false},
      {"45 characters", good + "=", false},
      {"45 characters, extra digit", "A" + good, false},
      {"non-zero trailing bits", bad_trailing_bits, false},
      {"url-safe alphabet", url_alphabet, false},
      {"white space inside", inner_space, false},
      {"bytes above 0x7F", high_bytes, false},
      {"padding in the middle", good.substr(0, 20) + "=" + good.substr(21), false},
      {"two padding characters", good.substr(0, 42) + "==", false},
      {"empty", "", false},
      {"only padding", std::string(44, '='), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(key_from_text(c.text).has_value(), c.accepted) << c.name;
}

}  // namespace
}  // namespace varnik::sifre
