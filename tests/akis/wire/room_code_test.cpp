/*
 * Checks that a room code is compact JSON wrapped in unpadded base64url, and which names a room
 * may have. The code is decoded again with libsodium and compared with the JSON byte for byte, so
 * key order, escaping and spacing are all part of the format.
 */
#include "akis/wire/room_code.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <optional>
#include <string>

namespace varnik::akis::wire {
namespace {

// The output can't be longer than the text, so a buffer of the text's size is enough and is cut to
// n afterwards. Given an end pointer, libsodium reports success even when it stops at a foreign
// character; comparing it with the end of the text catches that.
std::optional<std::string> from_base64url(const std::string& text) {
  std::string bytes(text.size(), '\0');
  std::size_t n = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                        text.size(), nullptr, &n, &end, sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  bytes.resize(n);
  return bytes;
}

RoomCode sample(std::string name) {
  RoomCode c;
  c.relay = platform::Ipv4Endpoint{{203, 0, 113, 5}, 4380};
  c.ticket = {0x01, 0xAB, 0xFF};
  // The cast wraps the sum: i = 16 gives 0x100, stored as 0x00.
  for (std::size_t i = 0; i < c.secret.size(); ++i)
    c.secret[i] = static_cast<std::uint8_t>(0xF0 + i);  // bytes that base64url writes with '-' and '_'
  c.name = std::move(name);
  return c;
}

TEST(RoomCode, CompactJsonInBase64url) {
  const std::string secret = "8PHy8_T19vf4-fr7_P3-_wABAgMEBQYHCAkKCwwNDg8";
  struct Case {
    const char* name;
    std::string json;
  } cases[] = {
      {"", R"({"v":1,"aktarici":"203.0.113.5:4380","bilet":"01abff","oda":")" + secret + R"("})"},
      {"Salı provası", R"({"v":1,"aktarici":"203.0.113.5:4380","bilet":"01abff","oda":")" + secret +
                           R"(","ad":"Salı provası"})"},
      {R"(a "quoted" \ name)", R"({"v":1,"aktarici":"203.0.113.5:4380","bilet":"01abff","oda":")" + secret +
                                   R"(","ad":"a \"quoted\" \\ name"})"},
      {"tab\there", R"({"v":1,"aktarici":"203.0.113.5:4380","bilet":"01abff","oda":")" + secret +
                        R"(","ad":"tab\u0009here"})"},
  };
  for (const auto& c : cases) {
    const std::string code = room_code_text(sample(c.name));
    EXPECT_EQ(code.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos)
        << code;
    EXPECT_EQ(from_base64url(code), c.json) << c.name;
  }
}

TEST(RoomCode, NamesAreShortTextWithoutControlCharacters) {
  struct Case {
    // A std::string, so that the NUL case can pass its length of 4 and keep the final byte.
    std::string name;
    bool ok;
  } cases[] = {
      {"", true},
      {"Perşembe grubu", true},
      {std::string(kMaxRoomNameSize, 'r'), true},
      {std::string(kMaxRoomNameSize + 1, 'r'), false},
      {"line\nbreak", false},
      {"tab\t", false},
      {std::string("nul\0", 4), false},
      {"del\x7f", false},
      {"\xff\xfe", false},  // not UTF-8
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_room_name(c.name), c.ok) << c.name;
}

}  // namespace
}  // namespace varnik::akis::wire
