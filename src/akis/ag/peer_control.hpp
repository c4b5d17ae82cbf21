#pragma once
// The words one peer's control side, receiver, sender and player share. Each field is independent
// and read or written whole without locks; a value one block old is fine.

#include <atomic>
#include <cstdint>

namespace varnik::akis::ag {

// A peer's output gain is a factor from 0 to this.
inline constexpr float kMaxPeerGain = 4.0f;

struct PeerControl {
  // Receiver.
  std::atomic<std::uint64_t> rtt_us{0};
  std::atomic<std::uint64_t> older_version_count{0};
  std::atomic<std::uint64_t> newer_version_count{0};
  std::atomic<std::uint64_t> last_rx_us{0};  // engine time of the last datagram that opened; 0 = never
  // Player (audio thread).
  std::atomic<std::uint64_t> received{0};
  std::atomic<std::uint64_t> lost{0};
  std::atomic<std::uint64_t> restored{0};
  std::atomic<std::uint64_t> concealed{0};
  std::atomic<std::uint64_t> underruns{0};
  std::atomic<float> peak{0.0f};  // after the peer's gain, before its pan
  std::atomic<float> delay_ms{0.0f};
  std::atomic<float> jitter_ms{0.0f};
  std::atomic<double> sender_beat_position{0.0};
  std::atomic<float> sender_tempo{0.0f};
  std::atomic<std::uint8_t> sender_playing{0};
  // Control side.
  std::atomic<float> gain{1.0f};           // target, 0 to kMaxPeerGain
  std::atomic<float> pan{0.0f};            // target, -1 left to +1 right
  std::atomic<std::uint32_t> block_us{0};  // the peer's host block as its page told it, µs; 0: unknown
  std::atomic<std::uint8_t> place{0};      // the output bus the peer plays on besides the mix, 0 .. 15
  // Sender.
  std::atomic<std::uint8_t> via_relay{0};
};

static_assert(std::atomic<std::uint64_t>::is_always_lock_free && std::atomic<double>::is_always_lock_free &&
              std::atomic<float>::is_always_lock_free);

}  // namespace varnik::akis::ag
