#pragma once
// The text of a control server's access token: 32 random bytes as base64url without padding, 43
// characters of A-Z, a-z, 0-9, '-' and '_'. Whoever reads one from outside (a helper's command
// line, a connection file) checks it with this.

#include <cstddef>
#include <string_view>

namespace varnik::common {

inline constexpr std::size_t kAccessTokenTextSize = 43;

// Pure; any thread; never allocates.
inline bool is_access_token_text(std::string_view text) noexcept {
  if (text.size() != kAccessTokenTextSize) return false;
  for (const char c : text)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return false;
  return true;
}

}  // namespace varnik::common
