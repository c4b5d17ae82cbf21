/*
 * Makes and checks the relay's probe tokens and room cookies without storing any per-source state:
 * a check recomputes the value from the key and the caller's id, source and time, then compares.
 * Both kinds go through one keyed hash, told apart by a context string, and both accept the
 * current time window or the one before. A probe token also carries a room tag in the clear,
 * covered by its digest, so a successful check gives the tag back. The tags themselves are keyed
 * digests made separately, from a room name or a room id.
 */
#include "relay/probe_token.hpp"

#include <sodium.h>

#include <array>
#include <span>

#include "relay/source_bytes.hpp"

namespace varnik::relay {
namespace {

// Hashed ahead of the data, so that one key gives unrelated values for each use. Changing a text
// invalidates the values already handed out under it.
constexpr std::string_view kProbeContext = "varnik relay probe";
constexpr std::string_view kCookieContext = "varnik relay cookie";
constexpr std::string_view kRoomContext = "varnik relay room";
constexpr std::string_view kBoundRoomContext = "varnik relay bound room";
constexpr std::size_t kRoomTagSize = sizeof(RoomTag);
constexpr std::size_t kProbeTagSize = akis::wire::kProbeTokenSize - kRoomTagSize;
static_assert(kProbeTagSize == 16);

// Keyed BLAKE2b of `context`, the id, the source, the time window and `extra`, into `out`.
void proof(const RelayKey& key, std::string_view context, const akis::wire::RelayId& id,
           const platform::SocketAddress& source, std::int64_t window, common::Bytes extra,
           std::span<std::uint8_t> out) noexcept {
  // The output length given here is a BLAKE2b parameter and must equal the one given to final.
  crypto_generichash_state state;
  crypto_generichash_init(&state, key.data(), key.size(), out.size());
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(context.data()), context.size());
  crypto_generichash_update(&state, id.data(), id.size());
  const SourceBytes from = source_bytes(source);
  crypto_generichash_update(&state, from.bytes.data(), from.size);
  std::array<std::uint8_t, 8> when{};
  // Little-endian whatever the host; the unsigned cast keeps a negative window well defined (-1
  // becomes eight 0xff bytes).
  for (std::size_t i = 0; i < when.size(); ++i)
    when[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(window) >> (8 * i));
  crypto_generichash_update(&state, when.data(), when.size());
  crypto_generichash_update(&state, extra.data(), extra.size());
  crypto_generichash_final(&state, out.data(), out.size());
}

akis::wire::ProbeToken token_for_window(const RelayKey& key, const akis::wire::RelayId& id,
                                        const platform::SocketAddress& source, std::int64_t window,
                                        RoomTag room) noexcept {
  akis::wire::ProbeToken token{};
  for (std::size_t i = 0; i < kRoomTagSize; ++i)
    token[i] = static_cast<std::uint8_t>(room >> (8 * i));
  // The digest reads the tag from the token's own first bytes, so the loop above must have filled
  // them.
  proof(key, kProbeContext, id, source, window, common::Bytes(token.data(), kRoomTagSize),
        std::span(token).subspan(kRoomTagSize));
  return token;
}

// Rounds down for negative times too, so every window has the same length: with length 10, second
// 25 is in window 2, -1 and -10 in window -1, -11 in window -2.
std::int64_t window_of(std::int64_t now_seconds, std::int64_t length) noexcept {
  return now_seconds >= 0 ? now_seconds / length : (now_seconds + 1) / length - 1;
}

RoomTag tag_of(const RelayKey& key, std::string_view context, common::Bytes room) noexcept {
  std::array<std::uint8_t, kRoomTagSize> digest{};
  crypto_generichash_state state;
  crypto_generichash_init(&state, key.data(), key.size(), digest.size());
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(context.data()), context.size());
  crypto_generichash_update(&state, room.data(), room.size());
  crypto_generichash_final(&state, digest.data(), digest.size());
  RoomTag tag = 0;
  for (std::size_t i = 0; i < digest.size(); ++i)
    tag |= static_cast<RoomTag>(digest[i]) << (8 * i);
  // Zero is kept for "no room", so a digest that comes out as zero becomes 1.
  return tag == kNoRoom ? 1 : tag;
}

}  // namespace

RoomTag room_tag(const RelayKey& key, std::string_view room) noexcept {
  if (room.empty()) return kNoRoom;
  return tag_of(key, kRoomContext,
                common::Bytes(reinterpret_cast<const std::uint8_t*>(room.data()), room.size()));
}

RoomTag bound_room_tag(const RelayKey& key, const akis::wire::RoomId& room) noexcept {
  return tag_of(key, kBoundRoomContext, room);
}

akis::wire::ProbeToken probe_token(const RelayKey& key, const akis::wire::RelayId& id,
                                   const platform::SocketAddress& source, std::int64_t now_seconds,
                                   RoomTag room) noexcept {
  return token_for_window(key, id, source, window_of(now_seconds, kProbeWindowSeconds), room);
}

std::optional<RoomTag> probe_token_room(const RelayKey& key, const akis::wire::RelayId& id,
                                        const platform::SocketAddress& source, std::int64_t now_seconds,
                                        const akis::wire::ProbeToken& token) noexcept {
  // The tag is taken from the token itself; the keyed digest over it is what vouches for it.
  RoomTag room = 0;
  for (std::size_t i = 0; i < kRoomTagSize; ++i)
    room |= static_cast<RoomTag>(token[i]) << (8 * i);
  // With 10-second windows, a token made at second 10 or 19 (window 1) passes up to second 29 and
  // fails from 30, where windows 3 and 2 are tried.
  const std::int64_t window = window_of(now_seconds, kProbeWindowSeconds);
  bool matches = false;
  for (const std::int64_t w : {window, window - 1}) {
    // The expected token is built with the tag just read, so the first eight bytes always agree
    // and the digest decides; an altered tag changes the expected digest.
    const auto expected = token_for_window(key, id, source, w, room);
    // The comparison stands before `|| matches` so that it is not skipped after a hit: both
    // windows are always compared.
    matches = (sodium_memcmp(expected.data(), token.data(), token.size()) == 0) || matches;
  }
  if (!matches) return std::nullopt;
  // May be kNoRoom, which is still a match; only nullopt means refused.
  return room;
}

akis::wire::RoomCookie room_cookie(const RelayKey& key, const akis::wire::RelayId& id,
                                   const platform::SocketAddress& source, std::int64_t now_seconds) noexcept {
  akis::wire::RoomCookie cookie{};
  proof(key, kCookieContext, id, source, window_of(now_seconds, kCookieWindowSeconds), {}, cookie);
  return cookie;
}

bool room_cookie_matches(const RelayKey& key, const akis::wire::RelayId& id,
                         const platform::SocketAddress& source, std::int64_t now_seconds,
                         const akis::wire::RoomCookie& cookie) noexcept {
  // With 20-second windows, a cookie made at second 39 (window 1) still matches at 59 and no
  // longer at 60.
  const std::int64_t window = window_of(now_seconds, kCookieWindowSeconds);
  bool matches = false;
  for (const std::int64_t w : {window, window - 1}) {
    akis::wire::RoomCookie expected{};
    proof(key, kCookieContext, id, source, w, {}, expected);
    matches = (sodium_memcmp(expected.data(), cookie.data(), cookie.size()) == 0) || matches;
  }
  return matches;
}

}  // namespace varnik::relay
