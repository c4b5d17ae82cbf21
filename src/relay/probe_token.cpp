#include "relay/probe_token.hpp"

#include <sodium.h>

#include <array>
#include <string_view>

#include "relay/source_bytes.hpp"

namespace varnik::relay {
namespace {

constexpr std::string_view kProbeContext = "varnik relay probe";

akis::wire::ProbeToken token_for_window(const RelayKey& key, const akis::wire::RelayId& id,
                                        const platform::SocketAddress& source, std::int64_t window) noexcept {
  akis::wire::ProbeToken token{};
  crypto_generichash_state state;
  crypto_generichash_init(&state, key.data(), key.size(), token.size());
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(kProbeContext.data()),
                            kProbeContext.size());
  crypto_generichash_update(&state, id.data(), id.size());
  const SourceBytes from = source_bytes(source);
  crypto_generichash_update(&state, from.bytes.data(), from.size);
  std::array<std::uint8_t, 8> when{};
  for (std::size_t i = 0; i < when.size(); ++i)
    when[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(window) >> (8 * i));
  crypto_generichash_update(&state, when.data(), when.size());
  crypto_generichash_final(&state, token.data(), token.size());
  return token;
}

std::int64_t window_of(std::int64_t now_seconds) noexcept {
  return now_seconds >= 0 ? now_seconds / kProbeWindowSeconds : (now_seconds + 1) / kProbeWindowSeconds - 1;
}

}  // namespace

akis::wire::ProbeToken probe_token(const RelayKey& key, const akis::wire::RelayId& id,
                                   const platform::SocketAddress& source, std::int64_t now_seconds) noexcept {
  return token_for_window(key, id, source, window_of(now_seconds));
}

bool probe_token_matches(const RelayKey& key, const akis::wire::RelayId& id,
                         const platform::SocketAddress& source, std::int64_t now_seconds,
                         const akis::wire::ProbeToken& token) noexcept {
  const std::int64_t window = window_of(now_seconds);
  bool matches = false;
  for (const std::int64_t w : {window, window - 1}) {
    const auto expected = token_for_window(key, id, source, w);
    matches = (sodium_memcmp(expected.data(), token.data(), token.size()) == 0) || matches;
  }
  return matches;
}

}  // namespace varnik::relay
