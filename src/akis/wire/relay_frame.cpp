/*
 * Builds the datagrams of the relay protocol and takes them apart again. Reading has two stages:
 * classify_relay_frame checks magic, type and length and yields the type with the bytes behind the
 * header, then the split function for that type copies the fixed fields out. Variable tails
 * (ticket, sealed packet, card) stay views into the datagram, which must outlive them. Each split
 * function checks type and length again, so it does not depend on how the RelayFrame was made.
 * Builders return the bytes written, or 0 with nothing written.
 */
#include "akis/wire/relay_frame.hpp"

#include <algorithm>

namespace varnik::akis::wire {
namespace {

// `n` is the size of the whole datagram, magic and type included. Types without a variable tail
// must match exactly. The switch has no default, so a compiler that warns about unhandled
// enumerators can point out a type added later; a value outside the enumeration ends at the final
// false.
bool length_fits(RelayFrameType type, std::size_t n) noexcept {
  switch (type) {
    case RelayFrameType::Register:
      // A size equal to the header is accepted, because the ticket may be empty.
      return n >= kRegisterHeaderSize;
    case RelayFrameType::ProbeReply:
      return n == kProbeReplySize;
    case RelayFrameType::Forward:
      // Strictly greater, so at least one byte must follow the id.
      return n > kRelayAddressedHeaderSize;
    case RelayFrameType::RoomPut:
      return n >= kRoomPutHeaderSize;  // the card's size is split_room_put's to check
    case RelayFrameType::RoomGet:
      return n == kRoomGetSize;
    case RelayFrameType::Probe:
      return n == kProbeSize;
    case RelayFrameType::Registered:
      return n == kRegisteredSize;
    case RelayFrameType::Deliver:
      return n > kRelayHeaderSize;
    case RelayFrameType::RoomCard:
      // Both limits are checked here, and split_room_card repeats them on the payload.
      return n >= kRoomCardHeaderSize + kMinSealedCardSize && n <= kMaxRoomCardSize;
    case RelayFrameType::RoomFull:
      return n == kRoomFullSize;
  }
  return false;
}

// Tells whether a raw byte from the network is one of the enumerators before the rest of the code
// relies on it as a type. A new type has to be added both here and in length_fits, otherwise
// classify_relay_frame drops its frames.
bool known_type(std::uint8_t t) noexcept {
  switch (static_cast<RelayFrameType>(t)) {
    case RelayFrameType::Register:
    case RelayFrameType::ProbeReply:
    case RelayFrameType::Forward:
    case RelayFrameType::RoomPut:
    case RelayFrameType::RoomGet:
    case RelayFrameType::Probe:
    case RelayFrameType::Registered:
    case RelayFrameType::Deliver:
    case RelayFrameType::RoomCard:
    case RelayFrameType::RoomFull:
      return true;
  }
  return false;
}

// Magic, type, id, then `payload`.
std::size_t build_addressed(RelayFrameType type, const RelayId& id, common::Bytes payload,
                            common::MutableBytes out) noexcept {
  // The room is checked for this part of the frame only. Builders that append more fields check
  // the full size first and can then ignore the result of this call.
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
  // The size test must come first: it guarantees that the comparison with the magic, and the read
  // of the type byte after it, stay inside the datagram.
  if (datagram.size() < kRelayHeaderSize ||
      !std::equal(kRelayMagic.begin(), kRelayMagic.end(), datagram.begin())) {
    return std::nullopt;
  }
  const std::uint8_t raw_type = datagram[kRelayTypeOffset];
  if (!known_type(raw_type)) return std::nullopt;
  const auto type = static_cast<RelayFrameType>(raw_type);
  if (!length_fits(type, datagram.size())) return std::nullopt;
  // The payload starts right after magic and type, so for addressed types it still begins with the
  // id.
  return RelayFrame{type, datagram.subspan(kRelayHeaderSize)};
}

std::size_t build_register_frame(const RelayId& own, const RegisterNonce& nonce, common::Bytes ticket,
                                 common::MutableBytes out) noexcept {
  const std::size_t size = kRegisterHeaderSize + ticket.size();
  if (out.size() < size) return 0;
  // This writes everything up to the ticket: magic, type, id and nonce. It cannot fail here, since
  // `out` was found large enough for the longer complete frame.
  build_addressed(RelayFrameType::Register, own, nonce, out);
  std::copy(ticket.begin(), ticket.end(), out.begin() + kRegisterHeaderSize);
  return size;
}

std::size_t build_probe_reply_frame(const RelayId& own, const ProbeToken& token, const RegisterNonce& nonce,
                                    common::MutableBytes out) noexcept {
  // Tests the full fixed size, not just the part build_addressed writes, so the nonce copied
  // afterwards has room too.
  if (out.size() < kProbeReplySize) return 0;
  build_addressed(RelayFrameType::ProbeReply, own, token, out);
  std::copy(nonce.begin(), nonce.end(), out.begin() + kProbeReplyNonceOffset);
  return kProbeReplySize;
}

std::size_t build_forward_frame(const RelayId& destination, common::Bytes sealed,
                                common::MutableBytes out) noexcept {
  // The sealed bytes are copied as they are, and a too small `out` is reported through the 0 of
  // build_addressed.
  return build_addressed(RelayFrameType::Forward, destination, sealed, out);
}

std::size_t build_probe_frame(const ProbeToken& token, common::MutableBytes out) noexcept {
  return build_plain(RelayFrameType::Probe, token, out);
}

std::size_t build_registered_frame(const RegisterNonce& answers, const RoomCookie& cookie,
                                   common::MutableBytes out) noexcept {
  if (out.size() < kRegisteredSize) return 0;
  // Fills the frame up to the cookie, which the next step puts at its own offset.
  build_plain(RelayFrameType::Registered, answers, out);
  std::copy(cookie.begin(), cookie.end(), out.begin() + kRegisteredCookieOffset);
  return kRegisteredSize;
}

std::size_t build_deliver_frame(common::Bytes sealed, common::MutableBytes out) noexcept {
  // classify_relay_frame would refuse such a frame as well, because it wants more than the bare
  // header.
  if (sealed.empty()) return 0;  // a DELIVER carries a packet
  return build_plain(RelayFrameType::Deliver, sealed, out);
}

std::size_t build_room_put_frame(const RelayId& own, const RoomCookie& cookie, const RoomId& room,
                                 common::Bytes sealed_card, common::MutableBytes out) noexcept {
  // split_room_put applies the same test, so a card its reader would refuse is never sent. The
  // caller cannot tell this 0 from the one for a too small `out`.
  if (!room_put_card_fits(sealed_card.size())) return 0;
  const std::size_t size = kRoomPutHeaderSize + sealed_card.size();
  if (out.size() < size) return 0;
  build_addressed(RelayFrameType::RoomPut, own, cookie, out);
  std::copy(room.begin(), room.end(), out.begin() + kRoomIdOffset);
  std::copy(sealed_card.begin(), sealed_card.end(), out.begin() + kRoomPutHeaderSize);
  return size;
}

std::size_t build_room_get_frame(const RelayId& own, const RoomCookie& cookie, const RoomId& room,
                                 std::uint8_t index, common::MutableBytes out) noexcept {
  if (out.size() < kRoomGetSize) return 0;
  build_addressed(RelayFrameType::RoomGet, own, cookie, out);
  std::copy(room.begin(), room.end(), out.begin() + kRoomIdOffset);
  out[kRoomGetIndexOffset] = index;
  // `out` is the caller's buffer and may hold earlier data. Clearing whatever lies between the
  // index and the end of the frame keeps that data from being sent; split_room_get does not look
  // at these bytes.
  std::fill(out.begin() + kRoomGetIndexOffset + 1, out.begin() + kRoomGetSize, std::uint8_t{0});
  return kRoomGetSize;
}

std::size_t build_room_card_frame(std::uint8_t index, std::uint8_t count, const RelayId& id,
                                  common::Bytes sealed_card, common::MutableBytes out) noexcept {
  // Indexes count from 0: with a count of 3, index 2 is the last one accepted and 3 is refused. A
  // count of 0 is refused for every index, so this frame cannot express an empty list.
  if (index >= count || sealed_card.size() < kMinSealedCardSize || sealed_card.size() > kMaxSealedCardSize)
    return 0;
  const std::size_t size = kRoomCardHeaderSize + sealed_card.size();
  if (out.size() < size) return 0;
  // Written field by field because the id sits at kRoomCardIdOffset here, not at the offset
  // build_addressed uses.
  std::copy(kRelayMagic.begin(), kRelayMagic.end(), out.begin());
  out[kRelayTypeOffset] = static_cast<std::uint8_t>(RelayFrameType::RoomCard);
  out[kRoomCardIndexOffset] = index;
  out[kRoomCardCountOffset] = count;
  std::copy(id.begin(), id.end(), out.begin() + kRoomCardIdOffset);
  std::copy(sealed_card.begin(), sealed_card.end(), out.begin() + kRoomCardHeaderSize);
  return size;
}

std::size_t build_room_full_frame(const RoomId& room, RoomFullWhy why, common::MutableBytes out) noexcept {
  if (out.size() < kRoomFullSize) return 0;
  // Writes magic, type and room id; the reason byte follows separately.
  build_plain(RelayFrameType::RoomFull, room, out);
  out[kRoomFullWhyOffset] = static_cast<std::uint8_t>(why);
  return kRoomFullSize;
}

// Separates the leading id from the rest for the five types that build_addressed writes, without
// looking further into their fields. A RoomCard is refused although it carries an id, because that
// id has its own offset.
std::optional<AddressedPayload> split_addressed(const RelayFrame& frame) noexcept {
  switch (frame.type) {
    case RelayFrameType::Register:
    case RelayFrameType::ProbeReply:
    case RelayFrameType::Forward:
    case RelayFrameType::RoomPut:
    case RelayFrameType::RoomGet:
      break;
    default:
      return std::nullopt;
  }
  constexpr std::size_t kIdSize = sizeof(RelayId);
  // Needed before the copy and the subspan, both of which would otherwise reach past the end of a
  // short payload.
  if (frame.payload.size() < kIdSize) return std::nullopt;
  AddressedPayload split;
  std::copy_n(frame.payload.begin(), kIdSize, split.id.begin());
  split.rest = frame.payload.subspan(kIdSize);
  return split;
}

// The payload offsets below are the frame's offsets less the header (magic and type).

std::optional<Register> split_register(const RelayFrame& frame) noexcept {
  if (frame.type != RelayFrameType::Register || frame.payload.size() < kRegisterHeaderSize - kRelayHeaderSize)
    return std::nullopt;
  Register r;
  std::copy_n(frame.payload.begin(), r.sender.size(), r.sender.begin());
  std::copy_n(frame.payload.begin() + (kRegisterNonceOffset - kRelayHeaderSize), r.nonce.size(),
              r.nonce.begin());
  // An empty ticket gives an empty view, not a failure; its content is not examined here.
  r.ticket = frame.payload.subspan(kRegisterHeaderSize - kRelayHeaderSize);
  return r;
}

std::optional<ProbeReply> split_probe_reply(const RelayFrame& frame) noexcept {
  if (frame.type != RelayFrameType::ProbeReply || frame.payload.size() != kProbeReplySize - kRelayHeaderSize)
    return std::nullopt;
  ProbeReply r;
  std::copy_n(frame.payload.begin(), r.sender.size(), r.sender.begin());
  // The token starts where the addressed header ends, which is where build_addressed put it as the
  // payload.
  std::copy_n(frame.payload.begin() + (kRelayAddressedHeaderSize - kRelayHeaderSize), r.token.size(),
              r.token.begin());
  std::copy_n(frame.payload.begin() + (kProbeReplyNonceOffset - kRelayHeaderSize), r.nonce.size(),
              r.nonce.begin());
  return r;
}

std::optional<Registered> split_registered(const RelayFrame& frame) noexcept {
  // The type is tested first, so a frame of another type that happens to have the same length is
  // not read as this one.
  if (frame.type != RelayFrameType::Registered || frame.payload.size() != kRegisteredSize - kRelayHeaderSize)
    return std::nullopt;
  Registered r;
  std::copy_n(frame.payload.begin(), r.answers.size(), r.answers.begin());
  std::copy_n(frame.payload.begin() + (kRegisteredCookieOffset - kRelayHeaderSize), r.cookie.size(),
              r.cookie.begin());
  return r;
}

std::optional<RoomPut> split_room_put(const RelayFrame& frame) noexcept {
  // The minimum must hold before the card is cut out, since a subspan that starts beyond the end
  // is undefined.
  if (frame.type != RelayFrameType::RoomPut || frame.payload.size() < kRoomPutHeaderSize - kRelayHeaderSize)
    return std::nullopt;
  const common::Bytes card = frame.payload.subspan(kRoomPutHeaderSize - kRelayHeaderSize);
  // length_fits leaves the card's size open, so a RoomPut can pass classify_relay_frame and still
  // be refused here.
  if (!room_put_card_fits(card.size())) return std::nullopt;
  RoomPut put;
  std::copy_n(frame.payload.begin(), put.sender.size(), put.sender.begin());
  std::copy_n(frame.payload.begin() + (kRoomCookieOffset - kRelayHeaderSize), kRoomCookieSize,
              put.cookie.begin());
  std::copy_n(frame.payload.begin() + (kRoomIdOffset - kRelayHeaderSize), kRoomIdSize, put.room.begin());
  put.card = card;
  return put;
}

std::optional<RoomGet> split_room_get(const RelayFrame& frame) noexcept {
  if (frame.type != RelayFrameType::RoomGet || frame.payload.size() != kRoomGetSize - kRelayHeaderSize)
    return std::nullopt;
  RoomGet get;
  std::copy_n(frame.payload.begin(), get.sender.size(), get.sender.begin());
  std::copy_n(frame.payload.begin() + (kRoomCookieOffset - kRelayHeaderSize), kRoomCookieSize,
              get.cookie.begin());
  std::copy_n(frame.payload.begin() + (kRoomIdOffset - kRelayHeaderSize), kRoomIdSize, get.room.begin());
  // The index is passed on unchecked and can be anything from 0 to 255; the caller has to compare
  // it with what it holds.
  get.index = frame.payload[kRoomGetIndexOffset - kRelayHeaderSize];
  return get;
}

std::optional<RoomCard> split_room_card(const RelayFrame& frame) noexcept {
  if (frame.type != RelayFrameType::RoomCard) return std::nullopt;
  // Adds the header back so that the limits, which are given for whole frames, can be compared
  // directly.
  const std::size_t n = frame.payload.size() + kRelayHeaderSize;
  if (n < kRoomCardHeaderSize + kMinSealedCardSize || n > kMaxRoomCardSize) return std::nullopt;
  RoomCard card;
  card.index = frame.payload[kRoomCardIndexOffset - kRelayHeaderSize];
  card.count = frame.payload[kRoomCardCountOffset - kRelayHeaderSize];
  // classify_relay_frame looks only at the length, so this is where an inconsistent pair is
  // caught. A returned card therefore has a count of at least 1 and an index below it.
  if (card.index >= card.count) return std::nullopt;
  std::copy_n(frame.payload.begin() + (kRoomCardIdOffset - kRelayHeaderSize), card.id.size(),
              card.id.begin());
  card.card = frame.payload.subspan(kRoomCardHeaderSize - kRelayHeaderSize);
  return card;
}

std::optional<RoomFull> split_room_full(const RelayFrame& frame) noexcept {
  if (frame.type != RelayFrameType::RoomFull || frame.payload.size() != kRoomFullSize - kRelayHeaderSize)
    return std::nullopt;
  RoomFull full;
  std::copy_n(frame.payload.begin(), kRoomIdSize, full.room.begin());
  const std::uint8_t why = frame.payload[kRoomFullWhyOffset - kRelayHeaderSize];
  // The raw byte is compared before the cast, so a returned RoomFull holds one of these two
  // reasons. A reason added to the enumeration must be added here too, or frames that carry it are
  // refused.
  if (why != static_cast<std::uint8_t>(RoomFullWhy::Members) &&
      why != static_cast<std::uint8_t>(RoomFullWhy::Rooms))
    return std::nullopt;
  full.why = static_cast<RoomFullWhy>(why);
  return full;
}

}  // namespace varnik::akis::wire
