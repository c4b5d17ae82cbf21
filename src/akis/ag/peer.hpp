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
#include "akis/ag/relay_id.hpp"
#include "platform/socket_address.hpp"
#include "sifre/packet_opener.hpp"

namespace varnik::akis::ag {

struct PeerSpec {
  std::string kimlik;
  platform::SocketAddress address;
  sifre::Key key{};
};

struct Peer {
  std::int64_t changed_at = 0;                   // engine clock, µs: added, or address or key changed
  std::optional<std::int64_t> last_direct_pong;  // engine clock, µs
  platform::SocketAddress given_address;
  platform::SocketAddress current_address;
  sifre::PacketOpener opener;
  Kimlik kimlik;
  std::shared_ptr<PeerControl> control;
  sifre::Key key{};
  std::shared_ptr<PeerPacketQueue> packet_queue;  // producer end; none until a player exists
  std::optional<RelayId> relay_id;
  bool via_relay = false;
};

// In order of addition, at most one entry per kimlik.
using PeerTable = std::vector<Peer>;

}  // namespace varnik::akis::ag
