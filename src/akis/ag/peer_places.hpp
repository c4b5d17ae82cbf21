#pragma once
// The output bus of each peer: a place from 0 to kMaxPlayers - 1 that no other peer of the table
// holds. A peer asks for one (the page keeps it for the participant) and gets it when it is free;
// otherwise, and when it asks for none, it gets the lowest free one.

#include <cstdint>
#include <optional>

#include "akis/ag/peer.hpp"

namespace varnik::akis::ag {

// The place for a peer new to `peers` (which holds fewer than kMaxPlayers peers), or for `self`, a
// peer of the table that asks to move (its own place counts as free). Under the peer lock; never
// allocates.
std::uint8_t choose_place(const PeerTable& peers, std::optional<std::uint8_t> wanted,
                          const Peer* self = nullptr) noexcept;

}  // namespace varnik::akis::ag
