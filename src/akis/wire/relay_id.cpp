/*
 * Converts relay ids and tickets to and from hex through libsodium; reading an id reuses the
 * general hex decoder and adds only the length check.
 */
#include "akis/wire/relay_id.hpp"

#include <sodium.h>

#include <algorithm>

#include "common/text.hpp"

namespace varnik::akis::wire {

std::string relay_id_to_text(const RelayId& id) {
  char buffer[2 * sizeof(RelayId) + 1];
  // sodium_bin2hex also writes a terminating zero, hence 17 characters for 8 bytes; the string
  // keeps the first 16.
  sodium_bin2hex(buffer, sizeof buffer, id.data(), id.size());
  return std::string(buffer, 2 * sizeof(RelayId));
}

std::optional<std::vector<std::uint8_t>> decode_hex_text(std::string_view text) {
  const std::string_view digits = common::trim_white_space(text);
  // Checked before allocating, so the vector never exceeds 256 bytes.
  if (digits.size() % 2 != 0 || digits.size() > kMaxHexTextSize) return std::nullopt;
  std::vector<std::uint8_t> bytes(digits.size() / 2);
  if (digits.empty()) return bytes;
  std::size_t decoded = 0;
  const char* end = nullptr;
  // Without characters to ignore, libsodium stops at the first non-hex character; it must not stop early.
  if (sodium_hex2bin(bytes.data(), bytes.size(), digits.data(), digits.size(), nullptr, &decoded, &end) !=
          0 ||
      decoded != bytes.size() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return bytes;
}

std::optional<RelayId> relay_id_from_text(std::string_view text) {
  const auto bytes = decode_hex_text(text);
  // An empty text decodes successfully to no bytes, so the size test is what refuses it here.
  if (!bytes || bytes->size() != sizeof(RelayId)) return std::nullopt;
  RelayId id{};
  std::copy(bytes->begin(), bytes->end(), id.begin());
  return id;
}

}  // namespace varnik::akis::wire
