/*
 * Makes and checks probe tokens with libsodium's keyed BLAKE2b. Both directions go through
 * token_for_window: probe_token builds for the current window, and probe_token_room rebuilds the
 * token from the tag it carries and compares. Nothing is remembered in between, so key, id and
 * source must be the same at both ends. Room names enter only as tags, which room_tag derives
 * under the same key.
 */
#include "relay/probe_token.hpp"

#include <sodium.h>

#include <array>

#include "relay/source_bytes.hpp"

namespace varnik::relay {
namespace {

// Both digests use one key; a different leading text for each keeps a room digest from doubling as
// a probe digest.
constexpr std::string_view kProbeContext = "varnik relay probe";
constexpr std::string_view kRoomContext = "varnik relay room";
constexpr std::size_t kRoomTagSize = sizeof(RoomTag);
constexpr std::size_t kProbeTagSize = akis::wire::kProbeTokenSize - kRoomTagSize;
static_assert(kProbeTagSize == 12);

akis::wire::ProbeToken token_for_window(const RelayKey& key, const akis::wire::RelayId& id,
                                        const platform::SocketAddress& source, std::int64_t window,
                                        RoomTag room) noexcept {
  akis::wire::ProbeToken token{};
  // The tag must be in place before hashing, because the last update reads it back from the token.
  for (std::size_t i = 0; i < kRoomTagSize; ++i)
    token[i] = static_cast<std::uint8_t>(room >> (8 * i));
  crypto_generichash_state state;
  // BLAKE2b mixes the output length into its result, so init and final must be given the same
  // size.
  crypto_generichash_init(&state, key.data(), key.size(), kProbeTagSize);
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(kProbeContext.data()),
                            kProbeContext.size());
  crypto_generichash_update(&state, id.data(), id.size());
  const SourceBytes from = source_bytes(source);
  crypto_generichash_update(&state, from.bytes.data(), from.size);
  // Always eight bytes, lowest first; the unsigned cast gives a negative window a fixed pattern
  // too.
  std::array<std::uint8_t, 8> when{};
  for (std::size_t i = 0; i < when.size(); ++i)
    when[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(window) >> (8 * i));
  crypto_generichash_update(&state, when.data(), when.size());
  crypto_generichash_update(&state, token.data(), kRoomTagSize);
  crypto_generichash_final(&state, token.data() + kRoomTagSize, kProbeTagSize);
  return token;
}

std::int64_t window_of(std::int64_t now_seconds) noexcept {
  // Rounds down below zero as well: 25 gives 2, -1 and -10 give -1, and -11 gives -2. Plain
  // division would put -9 to 9 into one window of almost double length.
  return now_seconds >= 0 ? now_seconds / kProbeWindowSeconds : (now_seconds + 1) / kProbeWindowSeconds - 1;
}

}  // namespace

RoomTag room_tag(const RelayKey& key, std::string_view room) noexcept {
  if (room.empty()) return kNoRoom;
  std::array<std::uint8_t, kRoomTagSize> digest{};
  crypto_generichash_state state;
  crypto_generichash_init(&state, key.data(), key.size(), digest.size());
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(kRoomContext.data()),
                            kRoomContext.size());
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(room.data()), room.size());
  crypto_generichash_final(&state, digest.data(), digest.size());
  RoomTag tag = 0;
  for (std::size_t i = 0; i < digest.size(); ++i)
    tag |= static_cast<RoomTag>(digest[i]) << (8 * i);
  // A digest of 0 would read as no room and escape the room's count, so it becomes 1.
  return tag == kNoRoom ? 1 : tag;
}

akis::wire::ProbeToken probe_token(const RelayKey& key, const akis::wire::RelayId& id,
                                   const platform::SocketAddress& source, std::int64_t now_seconds,
                                   RoomTag room) noexcept {
  return token_for_window(key, id, source, window_of(now_seconds), room);
}

std::optional<RoomTag> probe_token_room(const RelayKey& key, const akis::wire::RelayId& id,
                                        const platform::SocketAddress& source, std::int64_t now_seconds,
                                        const akis::wire::ProbeToken& token) noexcept {
  // The tag is taken from the token itself; the keyed digest over it is what vouches for it.
  RoomTag room = 0;
  for (std::size_t i = 0; i < kRoomTagSize; ++i)
    room |= static_cast<RoomTag>(token[i]) << (8 * i);
  const std::int64_t window = window_of(now_seconds);
  bool matches = false;
  // A token made at second 19 belongs to window 1 and passes until second 29, in window 2; at
  // second 30 windows 3 and 2 are tried and it fails. One made at second 10 also lasts until 29.
  for (const std::int64_t w : {window, window - 1}) {
    const auto expected = token_for_window(key, id, source, w, room);
    // The comparison stands before the "or", so both windows are computed and compared even after
    // a match, and the time taken does not tell which one fitted.
    matches = (sodium_memcmp(expected.data(), token.data(), token.size()) == 0) || matches;
  }
  if (!matches) return std::nullopt;
  return room;
}

}  // namespace varnik::relay
