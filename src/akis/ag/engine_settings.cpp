/*
 * Builds the engine settings from two environment variables, with built-in values for those that
 * are unset. A variable that is set but holds nothing usable does not bring the defaults back: the
 * server list is then empty, and probe_public_address returns without asking anyone.
 */
#include "akis/ag/engine_settings.hpp"

#include "common/text.hpp"
#include "platform/environment.hpp"
#include "platform/socket_address_text.hpp"

namespace varnik::akis::ag {
namespace {

const std::vector<StunServer> kDefaultStunServers = {
    {"stun.l.google.com", 19302},
    {"stun1.l.google.com", 19302},
    {"stun.cloudflare.com", 3478},
};
constexpr const char* kDefaultLanProbe = "8.8.8.8";

}  // namespace

std::vector<StunServer> parse_stun_servers(std::string_view text) {
  std::vector<StunServer> servers;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view entry = common::trim_white_space(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    const std::optional<platform::HostAndPort> split = platform::split_host_port(entry);
    // Bad entries are skipped without a report and the rest kept: "a:3478,,b:0" yields only
    // a:3478.
    if (!split || split->host.empty() || split->port == 0) continue;
    servers.push_back({std::string(split->host), split->port});
  }
  return servers;
}

EngineSettings settings_from_environment() {
  EngineSettings settings;
  const auto stun = platform::environment_variable("VARNIK_STUN_SERVERS");
  settings.stun_servers = stun ? parse_stun_servers(*stun) : kDefaultStunServers;
  const auto lan = platform::environment_variable("VARNIK_LAN_PROBE");
  if (!lan) {
    // A blank value leaves lan_probe as EngineSettings constructs it, without kDefaultLanProbe.
    settings.lan_probe = kDefaultLanProbe;
  } else if (const auto trimmed = common::trim_white_space(*lan); !trimmed.empty()) {
    settings.lan_probe = std::string(trimmed);
  }
  return settings;
}

}  // namespace varnik::akis::ag
