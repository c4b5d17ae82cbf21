#pragma once
// The hash of the relay's tables and source buckets: SipHash-2-4 under a key made at start, so that
// nobody outside can choose addresses or ids that land together (and share a budget, or make a
// table's lookups slow).

#include <array>
#include <cstddef>
#include <cstdint>

#include "common/bytes.hpp"

namespace varnik::relay {

inline constexpr std::size_t kHashKeySize = 16;
using HashKey = std::array<std::uint8_t, kHashKeySize>;

// SipHash-2-4 of `bytes` under `key`. Any thread; never allocates.
std::uint64_t keyed_hash(const HashKey& key, common::Bytes bytes) noexcept;

}  // namespace varnik::relay
