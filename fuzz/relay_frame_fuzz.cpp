// The relay's frame handler against arbitrary datagrams. The first byte picks the sender among a
// few addresses (two engines that registered, and strangers; its low two bits) and whether the
// datagram carries the live cookie of the relay id it names at that address (bit 2: the harness
// writes it into a room frame's cookie, which no fuzzer could guess); the rest is the datagram.
// Whatever comes in, the relay answers with at most one datagram, never larger than what came in,
// and never to a stranger unless that stranger sent the datagram. A room's cards go only to the
// engine that asked, from its own address, and no card is kept for a room the engines' tickets are
// not bound to. The two engines start with a card each in one room ("room" and zeros), and the
// core starts afresh every 20 s of its clock, so that their registrations and cards are there to
// be reached most of the time.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "relay/probe_token.hpp"
#include "relay/relay_core.hpp"
#include "relay/ticket.hpp"

namespace {

using namespace varnik;
namespace wire = akis::wire;

constexpr relay::RelayKey kKey{42};
constexpr std::int64_t kSeconds = 1'765'000'000;
constexpr std::int64_t kFreshEveryMicros = 20'000'000;
constexpr wire::RoomId kRoom{'r', 'o', 'o', 'm'};

const platform::SocketAddress kSenders[] = {
    platform::Ipv4Endpoint{{127, 0, 0, 1}, 40001},
    platform::Ipv4Endpoint{{127, 0, 0, 1}, 40002},
    platform::Ipv4Endpoint{{127, 0, 0, 3}, 40003},
    platform::Ipv6Endpoint{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 40004, 0, 0},
};

// The first two senders registered as engines "aaaaaaaa" and "bbbbbbbb", each with a card in kRoom.
void make_core(std::optional<relay::RelayCore>& core) {
  relay::RelaySettings settings;
  settings.max_registrations = 8;
  settings.max_rooms = 4;
  core.emplace(kKey, relay::HashKey{42}, settings);
  const auto ticket = relay::mint_room_ticket(kKey, kSeconds + 3600, kRoom);
  for (int i = 0; i < 2; ++i) {
    wire::RelayId id;
    id.fill(static_cast<std::uint8_t>('a' + i));
    const wire::RegisterNonce nonce{};
    std::uint8_t frame[wire::kMaxForwardSize];
    core->handle({frame, wire::build_register_frame(id, nonce, ticket, frame)}, kSenders[i], 0, kSeconds);
    const auto token =
        relay::probe_token(kKey, id, kSenders[i], kSeconds, relay::bound_room_tag(kKey, kRoom));
    core->handle({frame, wire::build_probe_reply_frame(id, token, nonce, frame)}, kSenders[i], 0, kSeconds);
    std::uint8_t card[wire::kMinSealedCardSize + 8] = {};
    card[0] = static_cast<std::uint8_t>(id[0]);
    const auto cookie = relay::room_cookie(kKey, id, kSenders[i], kSeconds);
    core->handle({frame, wire::build_room_put_frame(id, cookie, kRoom, card, frame)}, kSenders[i], 0,
                 kSeconds);
  }
  if (core->cards() != 2) std::abort();
}

// Writes the live cookie of the relay id a room frame names, at `from` and `now_seconds`, into it.
void stamp_cookie(std::vector<std::uint8_t>& datagram, const platform::SocketAddress& from,
                  std::int64_t now_seconds) {
  const auto frame = wire::classify_relay_frame(datagram);
  if (!frame ||
      (frame->type != wire::RelayFrameType::RoomPut && frame->type != wire::RelayFrameType::RoomGet))
    return;
  wire::RelayId id;
  std::copy_n(datagram.begin() + wire::kRelayIdOffset, id.size(), id.begin());
  const auto cookie = relay::room_cookie(kKey, id, from, now_seconds);
  std::copy(cookie.begin(), cookie.end(), datagram.begin() + wire::kRoomCookieOffset);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static std::optional<relay::RelayCore> core;
  static std::int64_t micros = kFreshEveryMicros;
  if (size == 0) return 0;
  if (micros >= kFreshEveryMicros) {
    make_core(core);
    micros = 0;
  }
  const platform::SocketAddress& from = kSenders[data[0] % 4];
  std::vector<std::uint8_t> datagram(data + 1, data + size);
  micros += 1000;  // a millisecond per datagram: registrations and cards lapse now and then, as they would
  const std::int64_t now_seconds = kSeconds + micros / 1'000'000;
  if ((data[0] & 4) != 0) stamp_cookie(datagram, from, now_seconds);
  const auto out = core->handle(datagram, from, micros, now_seconds);
  if (!out) return 0;
  if (out->bytes.size() > datagram.size()) std::abort();  // amplification
  const bool to_engine = out->to == kSenders[0] || out->to == kSenders[1];
  if (!to_engine && !(out->to == from)) std::abort();  // a stranger reached through the relay
  const auto frame = wire::classify_relay_frame(out->bytes);
  if (!frame) std::abort();  // the relay sends only frames it could read back
  if (frame->type == wire::RelayFrameType::RoomCard || frame->type == wire::RelayFrameType::RoomFull) {
    // Only the two engines hold registrations (nobody else can answer a PROBE), so only they are told
    // anything of a room, and only at their own address.
    if (!(out->to == from) || !to_engine) std::abort();
    if (frame->type == wire::RelayFrameType::RoomCard && !wire::split_room_card(*frame)) std::abort();
  }
  if (core->cards() > relay::kMaxCardsPerRoom * 4) std::abort();
  if (core->rooms() > 1) std::abort();  // a card for a room no registration's ticket names
  return 0;
}
