// One peer as the page gives it (from an invite code anyone may have written): a peer is taken
// only with a well-formed address and key, its key text is the canonical form of the key, its
// address survives its own text form, its kimlik is the one given or else the address text, its
// host block is no longer than a host's, and the entry the page would build from the peer gives the
// same peer back; an entry with a participant id is taken only when that id is its key's.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>

#include "common/text.hpp"
#include "platform/socket_address.hpp"
#include "platform/socket_address_text.hpp"
#include "sifre/identity.hpp"
#include "sifre/key_text.hpp"
#include "ws_streamer/control_messages.hpp"
#include "ws_streamer/json_fields.hpp"
#include "ws_streamer/protocol_keys.hpp"

using namespace varnik;
using nlohmann::json;
namespace key = ws_streamer::key;

namespace {

void check(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const json entry =
      ws_streamer::parse_control_message(std::string_view(reinterpret_cast<const char*>(data), size));
  if (entry.is_discarded()) return 0;
  const std::optional<akis::ag::PeerSpec> peer = ws_streamer::parse_peer_entry(entry);
  if (!peer) return 0;

  const std::string* ip = ws_streamer::string_field(entry, key::kIp);
  const std::optional<std::uint64_t> port = ws_streamer::unsigned_field(entry, key::kPort);
  const std::string* anahtar = ws_streamer::string_field(entry, key::kAnahtar);
  check(ip && port && anahtar);
  check(*port == platform::port_of(peer->address));

  if (const json* uye = ws_streamer::field(entry, key::kUye))
    check(uye->is_string() && sifre::participant_id_matches(uye->get_ref<const std::string&>(), peer->key));

  const std::string key_text = sifre::key_to_text(peer->key);
  check(key_text == common::trim_white_space(*anahtar));
  check(sifre::key_from_text(key_text) == peer->key);

  const std::string address_text = platform::to_text(peer->address);
  check(platform::parse_socket_address(address_text) == peer->address);
  const std::string* kimlik = ws_streamer::string_field(entry, key::kKimlik);
  check(peer->kimlik == (kimlik ? *kimlik : address_text));
  check(peer->block_us <= akis::ag::kMaxHostBlockUs);

  // As the page writes an entry: the IP text, in brackets when it is IPv6.
  const std::string ip_text = platform::ip_text(peer->address);
  const bool v6 = std::holds_alternative<platform::Ipv6Endpoint>(peer->address);
  const json rebuilt = {{key::kKimlik, peer->kimlik},
                        {key::kIp, v6 ? "[" + ip_text + "]" : ip_text},
                        {key::kPort, platform::port_of(peer->address)},
                        {key::kAnahtar, key_text},
                        {key::kBlokUs, peer->block_us}};
  const std::optional<akis::ag::PeerSpec> again = ws_streamer::parse_peer_entry(rebuilt);
  check(again && again->kimlik == peer->kimlik && again->address == peer->address &&
        again->key == peer->key && again->block_us == peer->block_us);
  return 0;
}
