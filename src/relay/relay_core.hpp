#pragma once
// The relay's frame handler: every datagram in, at most one datagram out, and a count for every
// datagram that is dropped. It never sends more bytes than the datagram that caused the answer, it
// keeps nothing for a source before that source has answered a PROBE, and its memory is bounded.
// An id stays at the address that renews it: another address takes it over only once that one has
// fallen silent. Rooms: a registered engine puts its sealed card in a room (ROOM_PUT) and reads the
// others' back one at a time (ROOM_GET), only from its registration's address with the cookie of its
// latest REGISTERED, only for the room its ticket is bound to (any room in open mode), and reads
// only a room it has a card in. Lapsed registrations and cards are found by expiry wheels: no
// datagram costs work in proportion to the tables. Single-threaded: one thread owns a core.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "akis/wire/relay_frame.hpp"
#include "common/bytes.hpp"
#include "platform/socket_address.hpp"
#include "relay/expiry_wheel.hpp"
#include "relay/keyed_hash.hpp"
#include "relay/probe_token.hpp"
#include "relay/relay_key.hpp"
#include "relay/room_table.hpp"

namespace varnik::relay {

// A registration lapses after this long without a renewing REGISTER (engines renew every 5 s).
inline constexpr std::int64_t kRegistrationLifeMicros = 30'000'000;
// An id renewed within this long (two renewal periods) is live at its address: another address
// cannot take it over. Once the address has missed two renewals (its engine's NAT mapping changed,
// say) the id moves to whichever address proves itself next, so the engine is served again at its
// new address within three renewal periods.
inline constexpr std::int64_t kLiveMicros = 10'000'000;

struct RelaySettings {
  std::size_t max_registrations = 4096;
  // Live registrations from one host (an IPv4 address or an IPv6 /64, any port), and for one
  // ticket room (tickets without a room are not counted by room).
  std::size_t max_per_address = 16;
  std::size_t max_per_room = 64;
  // Any ticket is taken (a private network); otherwise only tickets minted with the key.
  bool open_mode = false;
  // Token buckets: datagrams a second and the burst, per source host (as above) and per destination id. An
  // engine relaying to 15 peers sends 200 frames a second to each, and each of them receives as
  // much: 3000 a second, and pings on top.
  double source_rate = 4000.0;
  double source_burst = 8000.0;
  double destination_rate = 4000.0;
  double destination_burst = 8000.0;
  // How many source buckets are kept (hosts share a bucket when they hash alike).
  std::size_t source_buckets = 4096;
  // Rooms held at once (each of at most kMaxCardsPerRoom cards), and rooms one relay id may have a
  // card in, so that one engine cannot take them all.
  std::size_t max_rooms = 1024;
  std::size_t max_rooms_per_id = 4;
};

enum class Drop : std::uint8_t {
  NotARelayFrame,  // wrong magic, unknown type or a length that does not fit the type
  NotForARelay,    // a frame the relay itself sends
  SourceOverBudget,
  BadTicket,        // malformed, forged or expired
  TooSmallToProbe,  // a PROBE or REGISTERED would be larger than the REGISTER
  WrongProbe,       // a PROBE_REPLY whose token does not match its id, source and time
  TableFull,
  UnregisteredSource,
  UnknownDestination,
  DestinationOverBudget,
  IdLiveElsewhere,  // a REGISTER or PROBE_REPLY for an id that another address renews
  AddressFull,      // the host already holds max_per_address registrations
  RoomFull,         // the ticket's room already holds max_per_room registrations
  ForwardTooLarge,  // a FORWARD whose DELIVER would be larger than any sealed packet's
  BadCardSize,      // a ROOM_PUT whose card is neither empty nor of a sealed card's size
  RoomStranger,     // a ROOM_PUT or ROOM_GET whose relay id is not registered at its source address
  RoomMembersFull,  // a new member's card for a room of kMaxCardsPerRoom (answered with ROOM_FULL)
  RoomTableFull,    // a card for a new room while max_rooms are held (answered with ROOM_FULL)
  TooManyRooms,     // a card for a new room from an id already in max_rooms_per_id rooms
  NotInRoom,        // a ROOM_GET from an engine that has no card in that room
  NoSuchCard,       // a ROOM_GET for an index at or past the room's count
  StaleCookie,      // a room frame without the cookie of its sender's registration at its address
  RoomNotOnTicket,  // a card or a ROOM_GET for a room the sender's ticket is not bound to
  kCount,
};
inline constexpr std::size_t kDropKinds = static_cast<std::size_t>(Drop::kCount);

struct RelayCounters {
  std::uint64_t probes = 0, registered = 0, delivered = 0;
  std::uint64_t cards_put = 0;   // cards kept (new or replaced)
  std::uint64_t cards_sent = 0;  // ROOM_CARD answers
  std::array<std::uint64_t, kDropKinds> drops{};
};

// What to send: `bytes` live in the core until the next call.
struct Outgoing {
  platform::SocketAddress to;
  common::Bytes bytes;
};

class RelayCore {
 public:
  // Allocates its tables. `hash_key` keys the tables and source buckets: random, made at start (tests
  // pass a fixed one). Owning thread.
  RelayCore(const RelayKey& key, const HashKey& hash_key, const RelaySettings& settings);

  // Handles one datagram from `from` at `now_micros` (a monotonic clock) and `now_seconds` (the
  // wall clock, for tickets and probe windows). Owning thread; allocates only when a new source
  // registers or a card is put for a new room or member.
  std::optional<Outgoing> handle(common::Bytes datagram, const platform::SocketAddress& from,
                                 std::int64_t now_micros, std::int64_t now_seconds);

  const RelayCounters& counters() const noexcept { return counters_; }
  // Live registrations (lapsed ones are removed as they are met, within a second by the expiry
  // wheel, and by `sweep`).
  std::size_t registrations() const noexcept { return by_id_.size(); }
  // Rooms and cards held (as for registrations).
  std::size_t rooms() const noexcept { return rooms_.rooms(); }
  std::size_t cards() const noexcept { return rooms_.cards(); }
  // Registrations held by the host of `address` (any port), and in the room `room`; as for
  // `registrations`, lapsed ones count until they are met or swept. Owning thread; never allocates.
  std::size_t registrations_from(const platform::SocketAddress& address) const noexcept;
  std::size_t registrations_in(RoomTag room) const noexcept;
  // The source bucket `address` is charged to: its host's. Owning thread; never allocates.
  std::size_t source_bucket(const platform::SocketAddress& address) const noexcept;
  // Removes every lapsed registration and card, looking at each (a timer's work, not a datagram's).
  // Owning thread.
  void sweep(std::int64_t now_micros);

 private:
  struct Bucket {
    double tokens = 0;
    std::int64_t at_micros = -1;
  };
  struct Registration {
    platform::SocketAddress address;
    RoomTag room = kNoRoom;
    std::int64_t renewed_micros = 0;
    Bucket destination_budget;
    ExpiryWheel<akis::wire::RelayId>::Entry expiry{};
  };
  struct IdHash {
    HashKey key;
    std::size_t operator()(const akis::wire::RelayId& id) const noexcept;
  };
  struct AddressHash {
    HashKey key;
    std::size_t operator()(const platform::SocketAddress& address) const noexcept;
  };

  using Registrations = std::unordered_map<akis::wire::RelayId, Registration, IdHash>;

  std::optional<Outgoing> on_register(const akis::wire::Register& reg, std::size_t size,
                                      const platform::SocketAddress& from, std::int64_t now_micros,
                                      std::int64_t now_seconds);
  std::optional<Outgoing> on_probe_reply(const akis::wire::ProbeReply& reply,
                                         const platform::SocketAddress& from, std::int64_t now_micros,
                                         std::int64_t now_seconds);
  std::optional<Outgoing> on_forward(const akis::wire::AddressedPayload& p,
                                     const platform::SocketAddress& from, std::int64_t now_micros);
  std::optional<Outgoing> on_room_put(const akis::wire::RoomPut& put, std::size_t size,
                                      const platform::SocketAddress& from, std::int64_t now_micros,
                                      std::int64_t now_seconds);
  std::optional<Outgoing> on_room_get(const akis::wire::RoomGet& get, const platform::SocketAddress& from,
                                      std::int64_t now_micros, std::int64_t now_seconds);
  // Why the room frame of `sender` from `from` with `cookie` is not taken for `room`, nothing when it
  // is; `any_room`: a leave, which takes only the sender's own card and is answered with nothing.
  std::optional<Drop> refuse_room_frame(const akis::wire::RelayId& sender,
                                        const akis::wire::RoomCookie& cookie, const akis::wire::RoomId& room,
                                        bool any_room, const platform::SocketAddress& from,
                                        std::int64_t now_micros, std::int64_t now_seconds);
  // The REGISTERED that answers `nonce` of `id` at `to`.
  std::optional<Outgoing> registered(const akis::wire::RelayId& id, const akis::wire::RegisterNonce& nonce,
                                     const platform::SocketAddress& to, std::int64_t now_seconds);
  // Takes out the registrations and cards whose second of lapsing has passed.
  void expire_due(std::int64_t now_micros);
  // Takes out a registration with what it holds.
  void forget(Registrations::iterator at);
  // Takes out the cards of `room` that lapsed, by time or with their registration.
  void expire_room(const akis::wire::RoomId& room, std::int64_t now_micros);
  Registration* live(const akis::wire::RelayId& id, std::int64_t now_micros);
  // Why `id` may not be registered at `from` in `room` now (its registration `r`, if any, is not at
  // `from`); nothing when it may.
  std::optional<Drop> refuse_move(const Registration* r, const platform::SocketAddress& from, RoomTag room,
                                  std::int64_t now_micros) const noexcept;
  bool registered_at(const platform::SocketAddress& from, std::int64_t now_micros) const;
  // Enter a registration in the address index and the host and room counts, and take it out again
  // (with its cards unless `keep_cards`: a card lapses with the registration it was put under).
  void list(const akis::wire::RelayId& id, const Registration& r);
  void unlist(const akis::wire::RelayId& id, const Registration& r, bool keep_cards = false);
  std::optional<Outgoing> drop(Drop why) noexcept;
  std::optional<Outgoing> send(const platform::SocketAddress& to, std::size_t size) noexcept;
  static bool take(Bucket& bucket, double rate, double burst, std::int64_t now_micros) noexcept;

  RelayKey key_;
  HashKey hash_key_;
  RelaySettings settings_;
  Registrations by_id_;
  ExpiryWheel<akis::wire::RelayId> expiry_;
  // Who is registered at an address (every id proven there), for FORWARD's source check.
  std::unordered_multimap<platform::SocketAddress, akis::wire::RelayId, AddressHash> by_address_;
  // Registrations per host (its address with port 0) and per room; no entry is no registration.
  std::unordered_map<platform::SocketAddress, std::size_t, AddressHash> per_host_;
  std::unordered_map<RoomTag, std::size_t> per_room_;
  std::vector<Bucket> source_buckets_;
  RoomTable rooms_;
  std::array<std::uint8_t, akis::wire::kMaxForwardSize> out_{};
  RelayCounters counters_;
};

}  // namespace varnik::relay
