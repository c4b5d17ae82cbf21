#pragma once
// Frames spoken with the relay. Every frame is the magic "VRA1", a type byte, then:
//   REGISTER     (1, engine -> relay)  own relay id (8), ticket bytes            13 + ticket
//   PROBE_REPLY  (2, engine -> relay)  own relay id (8), the PROBE's 16 bytes     exactly 29
//   FORWARD      (3, engine -> relay)  destination relay id (8), sealed packet    13 + sealed
//   PROBE       (17, relay -> engine)  16 bytes                                   exactly 21
//   REGISTERED  (18, relay -> engine)  not read                                   at least 5
//   DELIVER     (19, relay -> engine)  one sealed packet                          more than 5

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "akis/wire/plaintext.hpp"
#include "akis/wire/relay_id.hpp"
#include "common/bytes.hpp"

namespace varnik::akis::wire {

inline constexpr std::array<std::uint8_t, 4> kRelayMagic{'V', 'R', 'A', '1'};

enum class RelayFrameType : std::uint8_t {
  Register = 1,
  ProbeReply = 2,
  Forward = 3,
  Probe = 17,
  Registered = 18,
  Deliver = 19,
};

inline constexpr std::size_t kRelayTypeOffset = 4;
inline constexpr std::size_t kRelayHeaderSize = 5;
inline constexpr std::size_t kRelayIdOffset = kRelayHeaderSize;
inline constexpr std::size_t kRelayAddressedHeaderSize = kRelayIdOffset + sizeof(RelayId);
inline constexpr std::size_t kProbeTokenSize = 16;
inline constexpr std::size_t kProbeSize = kRelayHeaderSize + kProbeTokenSize;
inline constexpr std::size_t kProbeReplySize = kRelayAddressedHeaderSize + kProbeTokenSize;
inline constexpr std::size_t kMaxForwardSize = kRelayAddressedHeaderSize + kMaxSealedSize;

static_assert(kRelayHeaderSize == sizeof(kRelayMagic) + 1);
static_assert(kRelayAddressedHeaderSize == 13);
static_assert(kProbeSize == 21 && kProbeReplySize == 29 && kMaxForwardSize == 1468);

using ProbeToken = std::array<std::uint8_t, kProbeTokenSize>;

// A received frame whose length fits its type; the payload is everything after the type byte.
struct RelayFrame {
  RelayFrameType type;
  common::Bytes payload;
};

// Classifies a datagram as a relay frame. Nothing when the magic is wrong, the type is unknown or
// the length does not fit the type. Pure; any thread; never allocates.
std::optional<RelayFrame> classify_relay_frame(common::Bytes datagram) noexcept;

// Builders write one frame into `out` and return its size, or 0 when `out` is too small. Any thread;
// never allocate.
std::size_t build_register_frame(const RelayId& own, common::Bytes ticket, common::MutableBytes out) noexcept;
std::size_t build_probe_reply_frame(const RelayId& own, const ProbeToken& token,
                                    common::MutableBytes out) noexcept;
std::size_t build_forward_frame(const RelayId& destination, common::Bytes sealed,
                                common::MutableBytes out) noexcept;
std::size_t build_probe_frame(const ProbeToken& token, common::MutableBytes out) noexcept;
std::size_t build_registered_frame(common::MutableBytes out) noexcept;
std::size_t build_deliver_frame(common::Bytes sealed, common::MutableBytes out) noexcept;

// The payload of a REGISTER, PROBE_REPLY or FORWARD: the relay id it starts with, and the rest
// (ticket, probe token or sealed packet).
struct AddressedPayload {
  RelayId id;
  common::Bytes rest;
};
// Nothing for the other types (a classified frame of these three types always has the id). Pure;
// any thread; never allocates.
std::optional<AddressedPayload> split_addressed(const RelayFrame& frame) noexcept;

}  // namespace varnik::akis::wire
