/*
 * Picks an output bus from the places the table's peers hold now; every entry needs a non-null
 * `control`.
 */
#include "akis/ag/peer_places.hpp"

#include <array>

#include "akis/ag/audio_endpoint.hpp"

namespace varnik::akis::ag {

std::uint8_t choose_place(const PeerTable& peers, std::optional<std::uint8_t> wanted,
                          const Peer* self) noexcept {
  std::array<bool, kMaxPlayers> taken{};
  for (const Peer& p : peers) {
    const std::uint8_t place = p.control->place.load(std::memory_order_relaxed);
    if (&p != self && place < kMaxPlayers) taken[place] = true;
  }
  if (wanted && *wanted < kMaxPlayers && !taken[*wanted]) return *wanted;
  // A peer that has a place keeps it when the wanted one is taken, out of range or not given.
  if (self) return self->control->place.load(std::memory_order_relaxed);
  for (std::uint8_t place = 0; place < kMaxPlayers; ++place) {
    if (!taken[place]) return place;
  }
  return 0;  // a full table: the caller never asks then
}

}  // namespace varnik::akis::ag
