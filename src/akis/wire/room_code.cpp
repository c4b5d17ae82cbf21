#include "akis/wire/room_code.hpp"

#include <sodium.h>

#include "common/text.hpp"
#include "platform/socket_address_text.hpp"

namespace varnik::akis::wire {
namespace {

std::string base64url(const std::uint8_t* bytes, std::size_t size) {
  std::string text(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes, size, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  text.resize(text.size() - 1);  // the terminating zero
  return text;
}

// A JSON string's contents. Names are checked to hold no control characters; they are escaped all
// the same, so that no name can end the string early.
void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u == 0x7f) {
      out += "\\u00";
      out += kHex[u >> 4];
      out += kHex[u & 0xf];
    } else {
      out += c;
    }
  }
}

}  // namespace

bool is_room_name(std::string_view name) noexcept {
  if (name.size() > kMaxRoomNameSize || !common::is_valid_utf8(name)) return false;
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return false;
  }
  return true;
}

std::string room_code_text(const RoomCode& code) {
  std::string ticket(2 * code.ticket.size() + 1, '\0');
  sodium_bin2hex(ticket.data(), ticket.size(), code.ticket.data(), code.ticket.size());
  ticket.pop_back();
  std::string secret = base64url(code.secret.data(), code.secret.size());
  // Built in place, with room enough for the longest name escaped, so that no stray copy of the
  // secret is left behind in freed memory; both are wiped once the code is made.
  std::string json;
  json.reserve(128 + ticket.size() + secret.size() + 6 * kMaxRoomNameSize + 6 * code.name.size());
  json += "{\"v\":";
  json += std::to_string(kRoomCodeVersion);
  json += ",\"aktarici\":\"";
  json += platform::to_text(code.relay);
  json += "\",\"bilet\":\"";
  json += ticket;
  json += "\",\"oda\":\"";
  json += secret;
  json += '"';
  if (!code.name.empty()) {
    json += ",\"ad\":\"";
    append_json_string(json, code.name);
    json += '"';
  }
  json += '}';
  std::string text = base64url(reinterpret_cast<const std::uint8_t*>(json.data()), json.size());
  sodium_memzero(secret.data(), secret.size());
  sodium_memzero(json.data(), json.size());
  return text;
}

}  // namespace varnik::akis::wire
