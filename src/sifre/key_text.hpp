#pragma once
// The text form of a key: 44 characters of padded standard base64.

#include <optional>
#include <string>
#include <string_view>

#include "sifre/sealed_packet.hpp"

namespace varnik::sifre {

inline constexpr std::size_t kKeyTextSize = 44;

// Any thread; allocates.
std::string key_to_text(const Key& key);

// Strict decoding: white space around the text is ignored; the padding must be present and
// canonical, the unused trailing bits zero, and the result exactly 32 bytes. Any thread; does not
// allocate.
std::optional<Key> key_from_text(std::string_view text) noexcept;

}  // namespace varnik::sifre
