#pragma once
// The engine's view of one peer, and what the page gives for one.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "akis/ag/peer_control.hpp"
#include "akis/ag/peer_player.hpp"
#include "akis/ag/received_frame.hpp"
#include "akis/wire/relay_id.hpp"
#include "platform/socket_address.hpp"
#include "sifre/packet_opener.hpp"
#include "sifre/packet_sealer.hpp"

namespace varnik::akis::ag {

struct PeerSpec {
  std::string kimlik;
  platform::SocketAddress address;
  sifre::Key key{};            // the peer's public key
  std::uint32_t block_us = 0;  // the peer's host block, µs (at most kMaxHostBlockUs); 0: unknown
  std::optional<std::uint8_t> place =
      std::nullopt;  // the output bus asked for, below kMaxPlayers; none: any free one
};

// How a peer's audio goes: directly to an address that answered our pings lately, else through the
// relay, else nowhere.
enum class Route : std::uint8_t { None, Direct, Relay };

// How long an authenticated pong from an address proves it: audio goes there directly meanwhile.
inline constexpr std::int64_t kProvenUs = 30'000'000;

// One entry of the peer table. Every field is read and written only under the engine's
// `peer_lock` (EngineShared), by the threads named beside it; `control` points to cells that the
// audio thread and the status readers use without that lock.
struct Peer {
  std::int64_t changed_at = 0;  // control threads; engine clock, µs: added, or address or key changed
  // Receiver thread: when an authenticated pong last came from current_address (engine clock, µs);
  // none while that address has not answered. The address counts as proven while it is recent.
  std::optional<std::int64_t> last_direct_pong;
  platform::SocketAddress given_address;    // control threads: as the page gave it
  platform::SocketAddress current_address;  // receiver thread (learned), control threads (given)
  // Since when pings to current_address have gone unanswered (engine clock, µs): they slow down and
  // then stop; a new address, key or identity, or an authenticated packet from the peer, starts
  // them again. Control threads and the receiver thread.
  std::int64_t probe_from = 0;
  std::int64_t next_direct_ping = 0;     // sender thread; engine clock, µs
  std::uint32_t last_ping_number = 0;    // sender thread: the last ping sent to this peer
  sifre::PacketOpener opener;            // receiver thread (replay window); the pair's receive key
  sifre::PacketSealer sealer;            // sender and receiver threads; the pair's transmit key
  bool paired = false;                   // control threads: false when no pair keys exist (our own key)
  Kimlik kimlik;                         // control threads
  std::shared_ptr<PeerControl> control;  // control threads; the cells inside are lock-free
  sifre::Key key{};                      // control threads
  std::shared_ptr<PeerPacketQueue>
      packet_queue;  // producer end, used by the receiver thread; none until a player exists
  std::optional<wire::RelayId> relay_id;  // control threads
  bool via_relay = false;                 // sender thread: the route it chose is the relay
  Route route = Route::None;              // sender thread
  // Sender thread: whether the path carries uncompressed frames, judged from what arrives from the
  // peer (lost and late frames) over stretches of kPathCheckUs while the uncompressed mode is on.
  bool uncompressed_refused = false;
  int path_stretches = 0;  // 0: not judged yet; 1: in the first stretch; 2: judging
  std::int64_t path_check_at = 0;
  std::uint64_t path_received = 0, path_missed = 0;
};

// In order of addition, at most one entry per kimlik. Under `peer_lock`.
using PeerTable = std::vector<Peer>;

}  // namespace varnik::akis::ag
