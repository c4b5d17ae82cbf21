#pragma once
// Relay ids and tickets in their text forms. A relay id is 8 bytes written as 16 lower-case hex
// digits; tickets are any number of bytes in hex.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnik::akis::wire {

using RelayId = std::array<std::uint8_t, 8>;

inline constexpr std::size_t kMaxHexTextSize = 512;

// Any thread; allocates.
std::string relay_id_to_text(const RelayId& id);

// The hex rule: white space around the text is ignored; then an even number of at most 512
// hexadecimal digits (either case), two per byte. Anything else is nothing. An empty text is an
// empty value. Any thread; allocates.
std::optional<std::vector<std::uint8_t>> decode_hex_text(std::string_view text);

// A relay id text: the hex rule, and exactly 8 bytes.
std::optional<RelayId> relay_id_from_text(std::string_view text);

}  // namespace varnik::akis::wire
