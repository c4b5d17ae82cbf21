#pragma once
// What the receiver thread does with one datagram: tells relay frames from sealed packets, finds the
// peer whose pair key opens a sealed packet (trying the likeliest peers first), and acts on what it
// carries: audio to the peer's player, pings answered, pongs measured and the path they came by
// proven. Room cards go to the roster.

#include <array>
#include <cstdint>
#include <memory>

#include "akis/wire/relay_frame.hpp"
#include "common/bytes.hpp"
#include "platform/socket_address.hpp"

namespace varnik::akis::ag {

struct EngineShared;
struct Peer;

inline constexpr std::size_t kReceiveBufferBytes = 2048;
inline constexpr std::size_t kMaxCandidatePeers = 16;
inline constexpr std::uint32_t kMaxUndecodableLines = 5;

class ReceivePath {
 public:
  explicit ReceivePath(std::shared_ptr<EngineShared> engine) : e_(std::move(engine)) {}

  // Receiver thread only. Takes the peer lock (and the relay and room locks briefly); allocates
  // only for log lines.
  void handle_datagram(common::Bytes datagram, const platform::SocketAddress& from);

 private:
  void on_room_card(const wire::RoomCard& card, std::int64_t now);
  void on_room_full(const wire::RoomFull& full);
  void open_sealed(common::Bytes sealed, std::size_t datagram_size, const platform::SocketAddress& from,
                   bool via_relay, std::int64_t now);
  void handle_plaintext(Peer& p, common::Bytes plaintext, const platform::SocketAddress& from, bool via_relay,
                        std::int64_t now);

  std::shared_ptr<EngineShared> e_;
  std::array<std::uint8_t, kReceiveBufferBytes> plaintext_{};
  std::uint32_t undecodable_logged_ = 0;  // "cozulemeyen paket" lines so far
};

}  // namespace varnik::akis::ag
