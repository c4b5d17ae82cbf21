/*
 * Builds and verifies relay tickets with one shared key and no stored state: everything a check
 * needs is in the ticket itself. Both minting functions lay out the body first and append a tag
 * computed over it. `check_ticket` settles the form, recomputes the tag over the same bytes, and
 * only then reads the expiry and room, so a change to either layout must be made on both sides.
 */
#include "relay/ticket.hpp"

#include <sodium.h>

#include <algorithm>

namespace varnik::relay {
namespace {

// Hashed ahead of every body, so changing this text makes all tickets already handed out come back
// as Forged.
constexpr std::string_view kTicketContext = "varnik relay ticket";

std::array<std::uint8_t, kTicketTagSize> tag_of(const RelayKey& key, common::Bytes body) noexcept {
  std::array<std::uint8_t, kTicketTagSize> tag{};
  crypto_generichash_state state;
  crypto_generichash_init(&state, key.data(), key.size(), tag.size());
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(kTicketContext.data()),
                            kTicketContext.size());
  crypto_generichash_update(&state, body.data(), body.size());
  crypto_generichash_final(&state, tag.data(), tag.size());
  return tag;
}

}  // namespace

std::vector<std::uint8_t> mint_ticket(const RelayKey& key, std::int64_t expiry_seconds,
                                      std::string_view room) {
  // Keeps the size within its single byte and within what `check_ticket` accepts.
  room = room.substr(0, std::min(room.size(), kMaxRoomSize));
  std::vector<std::uint8_t> ticket;
  ticket.reserve(kTicketFixedSize + room.size());
  ticket.push_back(kTicketVersion);
  const auto expiry = static_cast<std::uint64_t>(expiry_seconds);
  for (int i = 0; i < 8; ++i)
    ticket.push_back(static_cast<std::uint8_t>(expiry >> (8 * i)));
  ticket.push_back(static_cast<std::uint8_t>(room.size()));
  ticket.insert(ticket.end(), room.begin(), room.end());
  // The tag must be taken before it is appended, since the check hashes everything but the last 16
  // bytes.
  const auto tag = tag_of(key, ticket);
  ticket.insert(ticket.end(), tag.begin(), tag.end());
  return ticket;
}

std::vector<std::uint8_t> mint_room_ticket(const RelayKey& key, std::int64_t expiry_seconds,
                                           const akis::wire::RoomId& room) {
  std::vector<std::uint8_t> ticket;
  ticket.reserve(kBoundTicketSize);
  ticket.push_back(kBoundTicketVersion);
  const auto expiry = static_cast<std::uint64_t>(expiry_seconds);
  for (int i = 0; i < 8; ++i)
    ticket.push_back(static_cast<std::uint8_t>(expiry >> (8 * i)));
  ticket.insert(ticket.end(), room.begin(), room.end());
  const auto tag = tag_of(key, ticket);
  ticket.insert(ticket.end(), tag.begin(), tag.end());
  return ticket;
}

CheckedTicket check_ticket(const RelayKey& key, common::Bytes ticket, std::int64_t now_seconds) {
  CheckedTicket result;
  // Size alone does not tell the kinds apart: a version 1 ticket with a 15-byte room is also 26 +
  // 15 = 41 bytes. The size test comes first so that an empty ticket is never indexed.
  const bool bound = ticket.size() == kBoundTicketSize && ticket[0] == kBoundTicketVersion;
  if (!bound &&
      (ticket.size() < kTicketFixedSize || ticket.size() > kMaxTicketSize || ticket[0] != kTicketVersion))
    return result;
  const std::size_t room_size = bound ? 0 : ticket[9];
  if (!bound && (room_size > kMaxRoomSize || ticket.size() != kTicketFixedSize + room_size)) return result;
  const common::Bytes body = ticket.first(ticket.size() - kTicketTagSize);
  const auto tag = tag_of(key, body);
  if (sodium_memcmp(tag.data(), ticket.data() + body.size(), kTicketTagSize) != 0) {
    result.check = TicketCheck::Forged;
    return result;
  }
  std::uint64_t expiry = 0;
  for (int i = 0; i < 8; ++i)
    expiry |= static_cast<std::uint64_t>(ticket[1 + static_cast<std::size_t>(i)]) << (8 * i);
  // The expiry second itself is already too late: an expiry of 1000 passes at 999 and fails at
  // 1000.
  if (static_cast<std::int64_t>(expiry) <= now_seconds) {
    result.check = TicketCheck::Expired;
    return result;
  }
  result.check = TicketCheck::Valid;
  if (bound) {
    result.bound_room.emplace();
    std::copy_n(ticket.begin() + 9, result.bound_room->size(), result.bound_room->begin());
    return result;
  }
  result.room.assign(reinterpret_cast<const char*>(ticket.data() + 10), room_size);
  return result;
}

}  // namespace varnik::relay
