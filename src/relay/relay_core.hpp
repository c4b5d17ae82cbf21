#pragma once
// The relay's frame handler: every datagram in, at most one datagram out, and a count for every
// datagram that is dropped. It never sends more bytes than the datagram that caused the answer, it
// keeps nothing for a source before that source has answered a PROBE, and its memory is bounded.
// An id stays at the address that renews it: another address takes it over only once that one has
// fallen silent. Single-threaded: one thread owns a core.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "akis/wire/relay_frame.hpp"
#include "common/bytes.hpp"
#include "platform/socket_address.hpp"
#include "relay/keyed_hash.hpp"
#include "relay/probe_token.hpp"
#include "relay/relay_key.hpp"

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
  // Live registrations from one host (IP address, any port), and for one ticket room (tickets
  // without a room are not counted by room).
  std::size_t max_per_address = 16;
  std::size_t max_per_room = 64;
  // Any ticket is taken (a private network); otherwise only tickets minted with the key.
  bool open_mode = false;
  // Token buckets: datagrams a second and the burst, per source address and per destination id. An
  // engine relaying to 15 peers sends 200 frames a second to each, and each of them receives as
  // much: 3000 a second, and pings on top.
  double source_rate = 4000.0;
  double source_burst = 8000.0;
  double destination_rate = 4000.0;
  double destination_burst = 8000.0;
  // How many source buckets are kept (sources share a bucket when they hash alike).
  std::size_t source_buckets = 4096;
};

enum class Drop : std::uint8_t {
  NotARelayFrame,  // wrong magic, unknown type or a length that does not fit the type
  NotForARelay,    // a frame the relay itself sends
  SourceOverBudget,
  BadTicket,        // malformed, forged or expired
  TooSmallToProbe,  // a PROBE would be larger than the REGISTER
  WrongProbe,       // a PROBE_REPLY whose token does not match its id, source and time
  TableFull,
  UnregisteredSource,
  UnknownDestination,
  DestinationOverBudget,
  IdLiveElsewhere,  // a REGISTER or PROBE_REPLY for an id that another address renews
  AddressFull,      // the host already holds max_per_address registrations
  RoomFull,         // the ticket's room already holds max_per_room registrations
  ForwardTooLarge,  // a FORWARD whose DELIVER would be larger than any sealed packet's
  kCount,
};
inline constexpr std::size_t kDropKinds = static_cast<std::size_t>(Drop::kCount);

struct RelayCounters {
  std::uint64_t probes = 0, registered = 0, delivered = 0;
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
  // registers.
  std::optional<Outgoing> handle(common::Bytes datagram, const platform::SocketAddress& from,
                                 std::int64_t now_micros, std::int64_t now_seconds);

  const RelayCounters& counters() const noexcept { return counters_; }
  // Live registrations (lapsed ones are removed as they are met, and by `sweep`).
  std::size_t registrations() const noexcept { return by_id_.size(); }
  // Registrations held by the host of `address` (any port), and in the room `room`; as for
  // `registrations`, lapsed ones count until they are met or swept. Owning thread; never allocates.
  std::size_t registrations_from(const platform::SocketAddress& address) const noexcept;
  std::size_t registrations_in(RoomTag room) const noexcept;
  // The source bucket `address` is charged to. Owning thread; never allocates.
  std::size_t source_bucket(const platform::SocketAddress& address) const noexcept;
  // Removes every lapsed registration. Owning thread.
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
  };
  struct IdHash {
    HashKey key;
    std::size_t operator()(const akis::wire::RelayId& id) const noexcept;
  };
  struct AddressHash {
    HashKey key;
    std::size_t operator()(const platform::SocketAddress& address) const noexcept;
  };

  std::optional<Outgoing> on_register(const akis::wire::AddressedPayload& p, std::size_t size,
                                      const platform::SocketAddress& from, std::int64_t now_micros,
                                      std::int64_t now_seconds);
  std::optional<Outgoing> on_probe_reply(const akis::wire::AddressedPayload& p,
                                         const platform::SocketAddress& from, std::int64_t now_micros,
                                         std::int64_t now_seconds);
  std::optional<Outgoing> on_forward(const akis::wire::AddressedPayload& p,
                                     const platform::SocketAddress& from, std::int64_t now_micros);
  Registration* live(const akis::wire::RelayId& id, std::int64_t now_micros);
  // Why `id` may not be registered at `from` in `room` now (its registration `r`, if any, is not at
  // `from`); nothing when it may.
  std::optional<Drop> refuse_move(const Registration* r, const platform::SocketAddress& from, RoomTag room,
                                  std::int64_t now_micros) const noexcept;
  bool registered_at(const platform::SocketAddress& from, std::int64_t now_micros) const;
  // Enter a registration in the address index and the host and room counts, and take it out again.
  void list(const akis::wire::RelayId& id, const Registration& r);
  void unlist(const akis::wire::RelayId& id, const Registration& r);
  std::optional<Outgoing> drop(Drop why) noexcept;
  std::optional<Outgoing> send(const platform::SocketAddress& to, std::size_t size) noexcept;
  static bool take(Bucket& bucket, double rate, double burst, std::int64_t now_micros) noexcept;

  RelayKey key_;
  HashKey hash_key_;
  RelaySettings settings_;
  std::unordered_map<akis::wire::RelayId, Registration, IdHash> by_id_;
  // Who is registered at an address (every id proven there), for FORWARD's source check.
  std::unordered_multimap<platform::SocketAddress, akis::wire::RelayId, AddressHash> by_address_;
  // Registrations per host (its address with port 0) and per room; no entry is no registration.
  std::unordered_map<platform::SocketAddress, std::size_t, AddressHash> per_host_;
  std::unordered_map<RoomTag, std::size_t> per_room_;
  std::vector<Bucket> source_buckets_;
  std::array<std::uint8_t, akis::wire::kMaxForwardSize> out_{};
  RelayCounters counters_;
};

}  // namespace varnik::relay
