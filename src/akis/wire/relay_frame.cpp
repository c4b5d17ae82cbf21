#include "akis/wire/relay_frame.hpp"

#include <algorithm>

namespace varnik::akis::wire {
namespace {

bool length_fits(RelayFrameType type, std::size_t n) noexcept {
  switch (type) {
    case RelayFrameType::Register:
      return n >= kRelayAddressedHeaderSize;
    case RelayFrameType::ProbeReply:
      return n == kProbeReplySize;
    case RelayFrameType::Forward:
      return n > kRelayAddressedHeaderSize;
    case RelayFrameType::Probe:
      return n == kProbeSize;
    case RelayFrameType::Registered:
      return n >= kRelayHeaderSize;
    case RelayFrameType::Deliver:
      return n > kRelayHeaderSize;
  }
  return false;
}

bool known_type(std::uint8_t t) noexcept {
  switch (static_cast<RelayFrameType>(t)) {
    case RelayFrameType::Register:
    case RelayFrameType::ProbeReply:
    case RelayFrameType::Forward:
    case RelayFrameType::Probe:
    case RelayFrameType::Registered:
    case RelayFrameType::Deliver:
      return true;
  }
  return false;
}

// Magic, type, id, then `payload`.
std::size_t build_addressed(RelayFrameType type, const RelayId& id, common::Bytes payload,
                            common::MutableBytes out) noexcept {
  const std::size_t size = kRelayAddressedHeaderSize + payload.size();
  if (out.size() < size) return 0;
  std::copy(kRelayMagic.begin(), kRelayMagic.end(), out.begin());
  out[kRelayTypeOffset] = static_cast<std::uint8_t>(type);
  std::copy(id.begin(), id.end(), out.begin() + kRelayIdOffset);
  std::copy(payload.begin(), payload.end(), out.begin() + kRelayAddressedHeaderSize);
  return size;
}

// Magic, type, then `payload`.
std::size_t build_plain(RelayFrameType type, common::Bytes payload, common::MutableBytes out) noexcept {
  const std::size_t size = kRelayHeaderSize + payload.size();
  if (out.size() < size) return 0;
  std::copy(kRelayMagic.begin(), kRelayMagic.end(), out.begin());
  out[kRelayTypeOffset] = static_cast<std::uint8_t>(type);
  std::copy(payload.begin(), payload.end(), out.begin() + kRelayHeaderSize);
  return size;
}

}  // namespace

std::optional<RelayFrame> classify_relay_frame(common::Bytes datagram) noexcept {
  if (datagram.size() < kRelayHeaderSize ||
      !std::equal(kRelayMagic.begin(), kRelayMagic.end(), datagram.begin())) {
    return std::nullopt;
  }
  const std::uint8_t raw_type = datagram[kRelayTypeOffset];
  if (!known_type(raw_type)) return std::nullopt;
  const auto type = static_cast<RelayFrameType>(raw_type);
  if (!length_fits(type, datagram.size())) return std::nullopt;
  return RelayFrame{type, datagram.subspan(kRelayHeaderSize)};
}

std::size_t build_register_frame(const RelayId& own, common::Bytes ticket,
                                 common::MutableBytes out) noexcept {
  return build_addressed(RelayFrameType::Register, own, ticket, out);
}

std::size_t build_probe_reply_frame(const RelayId& own, const ProbeToken& token,
                                    common::MutableBytes out) noexcept {
  return build_addressed(RelayFrameType::ProbeReply, own, token, out);
}

std::size_t build_forward_frame(const RelayId& destination, common::Bytes sealed,
                                common::MutableBytes out) noexcept {
  return build_addressed(RelayFrameType::Forward, destination, sealed, out);
}

std::size_t build_probe_frame(const ProbeToken& token, common::MutableBytes out) noexcept {
  return build_plain(RelayFrameType::Probe, token, out);
}

std::size_t build_registered_frame(common::MutableBytes out) noexcept {
  return build_plain(RelayFrameType::Registered, {}, out);
}

std::size_t build_deliver_frame(common::Bytes sealed, common::MutableBytes out) noexcept {
  if (sealed.empty()) return 0;  // a DELIVER carries a packet
  return build_plain(RelayFrameType::Deliver, sealed, out);
}

std::optional<AddressedPayload> split_addressed(const RelayFrame& frame) noexcept {
  switch (frame.type) {
    case RelayFrameType::Register:
    case RelayFrameType::ProbeReply:
    case RelayFrameType::Forward:
      break;
    default:
      return std::nullopt;
  }
  constexpr std::size_t kIdSize = sizeof(RelayId);
  if (frame.payload.size() < kIdSize) return std::nullopt;
  AddressedPayload split;
  std::copy_n(frame.payload.begin(), kIdSize, split.id.begin());
  split.rest = frame.payload.subspan(kIdSize);
  return split;
}

}  // namespace varnik::akis::wire
