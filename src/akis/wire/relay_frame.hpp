#pragma once
// Frames spoken with the relay. Every frame is the magic "VRA1", a type byte, then:
//   REGISTER     (1, engine -> relay)  own relay id (8), nonce (8), ticket bytes   21 + ticket
//   PROBE_REPLY  (2, engine -> relay)  own relay id (8), the PROBE's 24 bytes,     exactly 45
//                                      nonce (8)
//   FORWARD      (3, engine -> relay)  destination relay id (8), sealed packet    13 + sealed
//   ROOM_PUT     (4, engine -> relay)  own relay id (8), cookie (16), room id      45 + card (0 or
//                                      (16), sealed card (none: leave the room)   40..600)
//   ROOM_GET     (5, engine -> relay)  own relay id (8), cookie (16), room id      exactly 615
//                                      (16), index (1), zeros up to the largest
//                                      ROOM_CARD
//   PROBE       (17, relay -> engine)  24 bytes                                   exactly 29
//   REGISTERED  (18, relay -> engine)  the nonce it answers (8), cookie (16)      exactly 29
//   DELIVER     (19, relay -> engine)  one sealed packet                          more than 5
//   ROOM_CARD   (20, relay -> engine)  index (1), count (1), the card's relay id   15 + card (40..600)
//                                      (8), sealed card
//   ROOM_FULL   (21, relay -> engine)  room id (16), why (1)                      exactly 22
// The nonce is the engine's, fresh for every REGISTER: a REGISTERED that does not echo one the
// engine sent lately answers nothing it asked. The cookie is the relay's proof that it answered the
// engine at its address lately; every room frame carries the newest one back, so that nobody who
// cannot read the engine's traffic speaks for it in a room. Only engines that join a room send
// ROOM_PUT and ROOM_GET. A ROOM_GET is padded so that no answer the relay gives to it is larger than
// the request; the relay answers a REGISTER only when it is at least as large as the answer.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "akis/wire/plaintext.hpp"
#include "akis/wire/relay_id.hpp"
#include "common/bytes.hpp"
#include "sifre/card_seal.hpp"

namespace varnik::akis::wire {

inline constexpr std::array<std::uint8_t, 4> kRelayMagic{'V', 'R', 'A', '1'};

enum class RelayFrameType : std::uint8_t {
  Register = 1,
  ProbeReply = 2,
  Forward = 3,
  RoomPut = 4,
  RoomGet = 5,
  Probe = 17,
  Registered = 18,
  Deliver = 19,
  RoomCard = 20,
  RoomFull = 21,
};

inline constexpr std::size_t kRelayTypeOffset = 4;
inline constexpr std::size_t kRelayHeaderSize = 5;
inline constexpr std::size_t kRelayIdOffset = kRelayHeaderSize;
inline constexpr std::size_t kRelayAddressedHeaderSize = kRelayIdOffset + sizeof(RelayId);
inline constexpr std::size_t kRegisterNonceSize = 8;
inline constexpr std::size_t kRegisterNonceOffset = kRelayAddressedHeaderSize;
inline constexpr std::size_t kRegisterHeaderSize = kRegisterNonceOffset + kRegisterNonceSize;
inline constexpr std::size_t kProbeTokenSize = 24;
inline constexpr std::size_t kProbeSize = kRelayHeaderSize + kProbeTokenSize;
inline constexpr std::size_t kProbeReplyNonceOffset = kRelayAddressedHeaderSize + kProbeTokenSize;
inline constexpr std::size_t kProbeReplySize = kProbeReplyNonceOffset + kRegisterNonceSize;
inline constexpr std::size_t kRoomCookieSize = 16;
inline constexpr std::size_t kRegisteredCookieOffset = kRelayHeaderSize + kRegisterNonceSize;
inline constexpr std::size_t kRegisteredSize = kRegisteredCookieOffset + kRoomCookieSize;
inline constexpr std::size_t kMaxForwardSize = kRelayAddressedHeaderSize + kMaxSealedSize;

static_assert(kRelayHeaderSize == sizeof(kRelayMagic) + 1);
static_assert(kRelayAddressedHeaderSize == 13 && kRegisterHeaderSize == 21);
static_assert(kProbeSize == 29 && kProbeReplySize == 45 && kRegisteredSize == 29 && kMaxForwardSize == 1468);
// The relay answers a REGISTER with a PROBE or a REGISTERED, a PROBE_REPLY with a REGISTERED.
static_assert(kRegisteredSize == kProbeSize && kRegisteredSize <= kProbeReplySize);

using ProbeToken = std::array<std::uint8_t, kProbeTokenSize>;
using RegisterNonce = std::array<std::uint8_t, kRegisterNonceSize>;
using RoomCookie = std::array<std::uint8_t, kRoomCookieSize>;

// Rooms: a room id is what the relay knows of a room; a sealed card is what a member tells the
// others, opaque to the relay (a 24-byte nonce, the ciphertext and a 16-byte tag).
inline constexpr std::size_t kRoomIdSize = 16;
inline constexpr std::size_t kMinSealedCardSize = 24 + 16;
inline constexpr std::size_t kMaxSealedCardSize = 600;
using RoomId = std::array<std::uint8_t, kRoomIdSize>;

inline constexpr std::size_t kRoomCookieOffset = kRelayAddressedHeaderSize;
inline constexpr std::size_t kRoomIdOffset = kRoomCookieOffset + kRoomCookieSize;
inline constexpr std::size_t kRoomPutHeaderSize = kRoomIdOffset + kRoomIdSize;
inline constexpr std::size_t kMaxRoomPutSize = kRoomPutHeaderSize + kMaxSealedCardSize;
inline constexpr std::size_t kRoomGetIndexOffset = kRoomIdOffset + kRoomIdSize;
// ROOM_CARD: index, count, relay id, then the card.
inline constexpr std::size_t kRoomCardIndexOffset = kRelayHeaderSize;
inline constexpr std::size_t kRoomCardCountOffset = kRoomCardIndexOffset + 1;
inline constexpr std::size_t kRoomCardIdOffset = kRoomCardCountOffset + 1;
inline constexpr std::size_t kRoomCardHeaderSize = kRoomCardIdOffset + sizeof(RelayId);
inline constexpr std::size_t kMaxRoomCardSize = kRoomCardHeaderSize + kMaxSealedCardSize;
// A ROOM_GET is exactly as large as the largest ROOM_CARD it can be answered with.
inline constexpr std::size_t kRoomGetSize = kMaxRoomCardSize;
inline constexpr std::size_t kRoomFullWhyOffset = kRelayHeaderSize + kRoomIdSize;
inline constexpr std::size_t kRoomFullSize = kRoomFullWhyOffset + 1;

static_assert(kRoomIdSize == sifre::kRoomIdSize && kMaxSealedCardSize == sifre::kMaxSealedCardSize &&
              kMinSealedCardSize == sifre::kCardSealOverhead);
static_assert(sizeof(RelayId) == sifre::kCardSenderIdSize);
static_assert(kRoomPutHeaderSize == 45 && kMaxRoomPutSize == 645);
static_assert(kRoomCardHeaderSize == 15 && kMaxRoomCardSize == 615 && kRoomGetSize == 615);
static_assert(kRoomGetIndexOffset + 1 <= kRoomGetSize);
// A ROOM_FULL answers a ROOM_PUT that carries a card: never larger than what it answers.
static_assert(kRoomFullSize <= kRoomPutHeaderSize + kMinSealedCardSize && kRoomFullSize == 22);

// Why a ROOM_PUT's card was not kept.
enum class RoomFullWhy : std::uint8_t {
  Members = 1,  // the room holds as many cards as it may
  Rooms = 2,    // the relay holds as many rooms as it may
};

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
std::size_t build_register_frame(const RelayId& own, const RegisterNonce& nonce, common::Bytes ticket,
                                 common::MutableBytes out) noexcept;
std::size_t build_probe_reply_frame(const RelayId& own, const ProbeToken& token, const RegisterNonce& nonce,
                                    common::MutableBytes out) noexcept;
std::size_t build_forward_frame(const RelayId& destination, common::Bytes sealed,
                                common::MutableBytes out) noexcept;
std::size_t build_probe_frame(const ProbeToken& token, common::MutableBytes out) noexcept;
std::size_t build_registered_frame(const RegisterNonce& answers, const RoomCookie& cookie,
                                   common::MutableBytes out) noexcept;
std::size_t build_deliver_frame(common::Bytes sealed, common::MutableBytes out) noexcept;

// A ROOM_PUT's card is empty (leave the room) or from kMinSealedCardSize to kMaxSealedCardSize
// bytes; 0 for any other. A ROOM_GET is written with its padding (kRoomGetSize bytes). A ROOM_CARD
// needs a card of that size too, and `index` < `count`.
std::size_t build_room_put_frame(const RelayId& own, const RoomCookie& cookie, const RoomId& room,
                                 common::Bytes sealed_card, common::MutableBytes out) noexcept;
std::size_t build_room_get_frame(const RelayId& own, const RoomCookie& cookie, const RoomId& room,
                                 std::uint8_t index, common::MutableBytes out) noexcept;
std::size_t build_room_card_frame(std::uint8_t index, std::uint8_t count, const RelayId& id,
                                  common::Bytes sealed_card, common::MutableBytes out) noexcept;
std::size_t build_room_full_frame(const RoomId& room, RoomFullWhy why, common::MutableBytes out) noexcept;

// The payload of a REGISTER, PROBE_REPLY, FORWARD, ROOM_PUT or ROOM_GET: the relay id it starts
// with, and the rest (nonce and ticket, probe token and nonce, sealed packet, or cookie, room id and
// what follows).
struct AddressedPayload {
  RelayId id;
  common::Bytes rest;
};
// Nothing for the other types (a classified frame of these types always has the id). Pure; any
// thread; never allocates.
std::optional<AddressedPayload> split_addressed(const RelayFrame& frame) noexcept;

// True for an empty card and for one from kMinSealedCardSize to kMaxSealedCardSize bytes. Pure.
constexpr bool room_put_card_fits(std::size_t size) noexcept {
  return size == 0 || (size >= kMinSealedCardSize && size <= kMaxSealedCardSize);
}

// The parts of the room frames. Each split gives nothing for a frame of another type, and for a
// ROOM_PUT whose card does not fit (room_put_card_fits), a ROOM_CARD whose index is not below its
// count, or a ROOM_FULL whose reason is unknown. The spans point into the frame. Pure; any thread;
// never allocate.
struct RoomPut {
  RelayId sender;
  RoomCookie cookie;
  RoomId room;
  common::Bytes card;  // empty: the sender leaves the room
};
struct RoomGet {
  RelayId sender;
  RoomCookie cookie;
  RoomId room;
  std::uint8_t index;
};
struct RoomCard {
  std::uint8_t index;
  std::uint8_t count;
  RelayId id;  // whose card it is
  common::Bytes card;
};
struct RoomFull {
  RoomId room;
  RoomFullWhy why;
};
// The parts of the registration frames, as the room frames' are split.
struct Register {
  RelayId sender;
  RegisterNonce nonce;
  common::Bytes ticket;
};
struct ProbeReply {
  RelayId sender;
  ProbeToken token;
  RegisterNonce nonce;
};
struct Registered {
  RegisterNonce answers;
  RoomCookie cookie;
};
std::optional<Register> split_register(const RelayFrame& frame) noexcept;
std::optional<ProbeReply> split_probe_reply(const RelayFrame& frame) noexcept;
std::optional<Registered> split_registered(const RelayFrame& frame) noexcept;
std::optional<RoomPut> split_room_put(const RelayFrame& frame) noexcept;
std::optional<RoomGet> split_room_get(const RelayFrame& frame) noexcept;
std::optional<RoomCard> split_room_card(const RelayFrame& frame) noexcept;
std::optional<RoomFull> split_room_full(const RelayFrame& frame) noexcept;

}  // namespace varnik::akis::wire
