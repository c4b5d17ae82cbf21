#pragma once
// The relay's secret key: what its tickets and probe tokens are keyed with.

#include <array>
#include <cstddef>
#include <cstdint>

namespace varnik::relay {

inline constexpr std::size_t kRelayKeySize = 32;
using RelayKey = std::array<std::uint8_t, kRelayKeySize>;

}  // namespace varnik::relay
