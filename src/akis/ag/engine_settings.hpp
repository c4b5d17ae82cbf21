#pragma once
// Where the engine looks for its public address at start-up, read from the environment:
//   VARNIK_STUN_SERVERS  comma-separated host:port list; empty = no probe; unset = the public defaults
//   VARNIK_LAN_PROBE     an IPv4 address whose route names the LAN interface; empty = no probe;
//                        unset = a public default (nothing is ever sent to it)

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "akis/ag/audio_endpoint.hpp"
#include "sifre/identity.hpp"

namespace varnik::akis::ag {

struct StunServer {
  std::string host;
  std::uint16_t port = 0;
  friend bool operator==(const StunServer&, const StunServer&) = default;
};

// Points in the engine's work where a test may step in: to interleave another operation at an exact
// moment, or to throw as a failing pass would.
enum class EngineHookPoint : std::uint8_t {
  EndpointRegistered,  // create_audio_endpoint: players built and the registration replaced
  PeerRemoved,         // remove_peer: the peer is out of the table
  ReceiverPass,        // the receiver thread: a datagram is about to be handled
  SenderPass,          // the sender thread: a pass begins
};
using EngineHook = std::function<void(EngineHookPoint)>;

struct EngineSettings {
  std::vector<StunServer> stun_servers;
  std::optional<std::string> lan_probe;     // IPv4 literal; none = no probe
  EngineClock clock = nullptr;              // monotonic microseconds; none = the platform's
  EngineHook test_hook;                     // tests only; called on the engine's threads
  std::optional<sifre::Identity> identity;  // the instance's key pair; none = a fresh one
};

// The defaults above, overridden by the environment. Set-up thread; allocates.
EngineSettings settings_from_environment();

// "host:port,host:port"; entries that do not parse are skipped. Pure; allocates.
std::vector<StunServer> parse_stun_servers(std::string_view text);

}  // namespace varnik::akis::ag
