#pragma once
// Datagrams the engine received and threw away, or failed to send, counted by reason. Counters only
// grow; the receiver and sender threads add, anyone reads.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace varnik::akis::ag {

enum class DropReason : std::uint8_t {
  RelayFrameFromStranger,  // a relay frame from an address that is not the configured relay
  MalformedRelayFrame,     // relay magic, but an unknown type or a length that does not fit it
  UnexpectedRelayFrame,    // a frame type that only an engine sends to a relay
  Undecodable,             // no peer's key opened it: a stranger, a replay, or damage
  MalformedPlaintext,      // opened, but not a valid audio, ping or pong message
  NoPlayer,                // audio for a peer whose player is not set up yet
  PacketQueueFull,         // audio while the peer's packet queue to the audio thread is full
  UnanswerablePing,        // a ping through the relay from a peer without a relay id
  SendFailed,              // the socket refused a datagram we sent
  UnopenedCard,            // a room card that the room's key does not open for the relay id it came with
  UnaskedRegistered,       // a REGISTERED or PROBE that answers no REGISTER we sent lately
  StalePong,               // an authentic pong that answers none of our recent pings to its peer
};
inline constexpr std::size_t kDropReasonCount = 12;
static_assert(static_cast<std::size_t>(DropReason::StalePong) + 1 == kDropReasonCount);

// A short name for logs and reports: "relay_frame_from_stranger", ... Any thread; pure.
constexpr std::string_view drop_reason_name(DropReason reason) noexcept {
  constexpr std::array<std::string_view, kDropReasonCount> kNames{
      "relay_frame_from_stranger",
      "malformed_relay_frame",
      "unexpected_relay_frame",
      "undecodable",
      "malformed_plaintext",
      "no_player",
      "packet_queue_full",
      "unanswerable_ping",
      "send_failed",
      "unopened_card",
      "unasked_registered",
      "stale_pong",
  };
  return kNames[static_cast<std::size_t>(reason)];
}

class DropCounters {
 public:
  // Any thread; never blocks or allocates.
  void add(DropReason reason) noexcept { counts_[index(reason)].fetch_add(1, std::memory_order_relaxed); }
  std::uint64_t count(DropReason reason) const noexcept {
    return counts_[index(reason)].load(std::memory_order_relaxed);
  }

 private:
  static constexpr std::size_t index(DropReason reason) noexcept { return static_cast<std::size_t>(reason); }
  std::array<std::atomic<std::uint64_t>, kDropReasonCount> counts_{};
};

}  // namespace varnik::akis::ag
