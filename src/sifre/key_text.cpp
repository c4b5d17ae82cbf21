#include "sifre/key_text.hpp"

#include <sodium.h>

#include "common/text.hpp"

namespace varnik::sifre {

static_assert(kKeyTextSize + 1 == sodium_base64_ENCODED_LEN(sizeof(Key), sodium_base64_VARIANT_ORIGINAL));

std::string key_to_text(const Key& key) {
  char buffer[kKeyTextSize + 1];
  sodium_bin2base64(buffer, sizeof buffer, key.data(), key.size(), sodium_base64_VARIANT_ORIGINAL);
  return std::string(buffer, kKeyTextSize);
}

std::optional<Key> key_from_text(std::string_view text) noexcept {
  const std::string_view trimmed = common::trim_white_space(text);
  if (trimmed.size() != kKeyTextSize) return std::nullopt;
  Key key{};
  std::size_t decoded = 0;
  const char* end = nullptr;
  // libsodium rejects missing or misplaced padding and non-zero trailing bits in this variant.
  if (sodium_base642bin(key.data(), key.size(), trimmed.data(), trimmed.size(), nullptr, &decoded, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      decoded != key.size() || end != trimmed.data() + trimmed.size()) {
    return std::nullopt;
  }
  // This libsodium reads every byte above 0x7F as '/', so a garbled text could pass as another key:
  // only the one text that the key encodes to is taken.
  char canonical[kKeyTextSize + 1];
  sodium_bin2base64(canonical, sizeof canonical, key.data(), key.size(), sodium_base64_VARIANT_ORIGINAL);
  if (trimmed != std::string_view(canonical, kKeyTextSize)) return std::nullopt;
  return key;
}

}  // namespace varnik::sifre
