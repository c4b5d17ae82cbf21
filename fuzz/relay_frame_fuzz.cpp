// The relay's frame handler against arbitrary datagrams. The first byte picks the sender among a
// few addresses (two engines that registered, and strangers); the rest is the datagram. Whatever
// comes in, the relay answers with at most one datagram, never larger than what came in, and never
// to a stranger unless that stranger sent the datagram.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "relay/probe_token.hpp"
#include "relay/relay_core.hpp"
#include "relay/ticket.hpp"

namespace {

using namespace varnik;
namespace wire = akis::wire;

constexpr relay::RelayKey kKey{42};
constexpr std::int64_t kSeconds = 1'765'000'000;

const platform::SocketAddress kSenders[] = {
    platform::Ipv4Endpoint{{127, 0, 0, 1}, 40001},
    platform::Ipv4Endpoint{{127, 0, 0, 1}, 40002},
    platform::Ipv4Endpoint{{127, 0, 0, 3}, 40003},
    platform::Ipv6Endpoint{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 40004, 0, 0},
};

// A core with the first two senders registered as engines "aaaaaaaa" and "bbbbbbbb".
relay::RelayCore make_core() {
  relay::RelaySettings settings;
  settings.max_registrations = 8;
  relay::RelayCore core(kKey, relay::HashKey{42}, settings);
  const auto ticket = relay::mint_ticket(kKey, kSeconds + 3600, "");
  for (int i = 0; i < 2; ++i) {
    wire::RelayId id;
    id.fill(static_cast<std::uint8_t>('a' + i));
    std::uint8_t frame[wire::kMaxForwardSize];
    core.handle({frame, wire::build_register_frame(id, ticket, frame)}, kSenders[i], 0, kSeconds);
    core.handle({frame, wire::build_probe_reply_frame(id, relay::probe_token(kKey, id, kSenders[i], kSeconds),
                                                      frame)},
                kSenders[i], 0, kSeconds);
  }
  return core;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static relay::RelayCore core = make_core();
  static std::int64_t micros = 0;
  if (size == 0) return 0;
  const platform::SocketAddress& from = kSenders[data[0] % 4];
  const common::Bytes datagram(data + 1, size - 1);
  micros += 1000;  // a millisecond per datagram: registrations lapse now and then, as they would
  const auto out = core.handle(datagram, from, micros, kSeconds + micros / 1'000'000);
  if (!out) return 0;
  if (out->bytes.size() > datagram.size()) std::abort();  // amplification
  const bool to_engine = out->to == kSenders[0] || out->to == kSenders[1];
  if (!to_engine && !(out->to == from)) std::abort();  // a stranger reached through the relay
  return 0;
}
