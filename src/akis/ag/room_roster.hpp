#pragma once
// The room this engine is in, as far as the relay lets it see: its own card, put every 2 s (and at
// once when it changes) so that it never lapses, and the other members' cards, read one ROOM_GET at
// a time, paced so that the whole room is read every 2 s. A sweep is the reading of indexes 0 to
// count - 1; one that got every answer, all with the same count, is the room as it stands, and a
// member missing from it has left. An answer with another count means someone came or went: the
// sweep starts again at once with the new count, so that a departure shows within one sweep.
//
// The relay cannot read or forge a card (sifre/card_seal.hpp); a card that does not open under the
// room's key is dropped and counted by the caller. What a card says is not read here: the control
// bridge writes our card and reads the others'.
//
// Not thread-safe: the engine keeps it under its room lock.

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "akis/wire/relay_frame.hpp"
#include "akis/wire/relay_id.hpp"
#include "common/bytes.hpp"
#include "platform/socket_address.hpp"
#include "sifre/card_seal.hpp"
#include "sifre/room_keys.hpp"

namespace varnik::akis::ag {

inline constexpr std::int64_t kCardPutIntervalUs = 2'000'000;
inline constexpr std::int64_t kRosterSweepUs = 2'000'000;
// A room holds as many cards as the relay keeps for one (and the peer table holds peers).
inline constexpr std::size_t kMaxRoomMembers = 16;

struct RoomSetting {
  platform::SocketAddress relay;
  std::vector<std::uint8_t> ticket;
  sifre::RoomSecret secret{};
  std::vector<std::uint8_t> card;  // our card as the others read it; at most sifre::kMaxCardSize bytes
  friend bool operator==(const RoomSetting&, const RoomSetting&) = default;
};

struct RoomMember {
  wire::RelayId id{};
  std::vector<std::uint8_t> card;  // as opened
  friend bool operator==(const RoomMember&, const RoomMember&) = default;
};

struct RoomView {
  std::uint64_t version = 0;  // grows with every change of what follows
  bool joined = false;
  std::vector<RoomMember> members;        // the others, in relay id order
  std::vector<std::uint8_t> own_card;     // ours, as the others read it
  std::optional<wire::RoomFullWhy> full;  // the relay kept no card of ours, and why
};

// A frame to send: `bytes` point into the roster until its next call.
struct RoomFrame {
  platform::SocketAddress to;
  common::Bytes bytes;
};

class RoomRoster {
 public:
  explicit RoomRoster(const wire::RelayId& own) noexcept : own_(own) {}

  // Joins a room, changes our card in it, or leaves it (none); leaving, or going to another room or
  // relay, sends an empty card for the old one. False, and nothing changed, for a card larger than
  // sifre::kMaxCardSize. Control threads; allocates.
  bool set(const std::optional<RoomSetting>& setting);
  const std::optional<RoomSetting>& setting() const noexcept { return setting_; }

  // The next frame due at engine time `now` (µs), or none. `relay_confirmed` is the relay whose
  // registration confirmed us lately, if any: puts and reads wait for it, since the relay takes
  // neither from anyone else; `cookie` is the one its latest confirmation gave, which every room
  // frame carries back. Call until it gives none. Sender thread; allocates when it seals our card
  // (once per change).
  std::optional<RoomFrame> next_frame(std::int64_t now,
                                      const std::optional<platform::SocketAddress>& relay_confirmed,
                                      const wire::RoomCookie& cookie);

  enum class CardOutcome : std::uint8_t {
    Taken,          // a member's card, new, changed or as before, or our own
    Unopened,       // not sealed under the room's key by the relay id it came with
    UnopenedAgain,  // the same, from a relay id whose card did not open before (not worth a log line)
    NoRoom,         // we are in no room
  };
  // A ROOM_CARD from the relay at engine time `now`. Receiver thread; allocates.
  CardOutcome on_card(const wire::RoomCard& card, std::int64_t now);
  // A ROOM_FULL: false when it is not about our room. Receiver thread.
  bool on_full(const wire::RoomFull& full) noexcept;

  // Any thread under the lock; view() allocates, version() does not.
  std::uint64_t version() const noexcept { return version_; }
  RoomView view() const;

 private:
  void start_sweep() noexcept;
  void end_sweep();

  const wire::RelayId own_;
  std::optional<RoomSetting> setting_;
  sifre::RoomKeys keys_{};
  std::uint64_t version_ = 0;
  std::optional<wire::RoomFullWhy> full_;
  std::map<wire::RelayId, std::vector<std::uint8_t>> members_;
  std::vector<wire::RelayId> refused_;  // ids whose cards did not open, at most kMaxRoomMembers

  // Our card, sealed once per change; none: to be sealed before the next put.
  std::optional<std::vector<std::uint8_t>> sealed_;
  std::optional<std::int64_t> last_put_;  // none: put at the first chance
  // The room we left (or moved away from) and where, for the empty card that takes us out.
  std::optional<std::pair<platform::SocketAddress, wire::RoomId>> leave_;

  std::size_t count_ = 1;       // cards in the room by the relay's last answer (ours among them)
  std::size_t next_index_ = 0;  // the next ROOM_GET's index
  std::int64_t next_get_ = 0;
  std::size_t sweep_count_ = 1;
  std::bitset<kMaxRoomMembers> answered_;
  std::vector<wire::RelayId> seen_;  // this sweep's members

  std::vector<std::uint8_t> frame_;
};

}  // namespace varnik::akis::ag
