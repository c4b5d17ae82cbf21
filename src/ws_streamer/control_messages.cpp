#include "ws_streamer/control_messages.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>

#include "akis/ag/relay_id.hpp"
#include "log/debug_log.hpp"
#include "platform/socket_address_text.hpp"
#include "shell/metronome_settings.hpp"
#include "sifre/key_text.hpp"

namespace varnik::ws_streamer {
namespace {

using nlohmann::json;

constexpr std::uint64_t kLinkGeneration = 2;  // the version character of the packet magic
constexpr double kMaxGain = 4.0;
constexpr std::uint64_t kMaxLatencyMode = 2;

// The value under `key` of an object; nothing for a missing key or a value that is no object.
const json* field(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const std::string* string_field(const json& object, const char* key) {
  const json* value = field(object, key);
  return value && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

std::optional<bool> bool_field(const json& object, const char* key) {
  const json* value = field(object, key);
  if (!value || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

std::optional<double> number_field(const json& object, const char* key) {
  const json* value = field(object, key);
  if (!value || !value->is_number()) return std::nullopt;
  const double number = value->get<double>();
  if (std::isnan(number)) return std::nullopt;  // only a value built in code can hold one
  return number;
}

// A JSON number written without sign, fraction or exponent.
std::optional<std::uint64_t> unsigned_field(const json& object, const char* key) {
  const json* value = field(object, key);
  if (!value || !value->is_number_unsigned()) return std::nullopt;
  return value->get<std::uint64_t>();
}

json widened(float value) {
  return json(static_cast<double>(value));
}

std::optional<std::uint16_t> parse_port(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint32_t port = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + static_cast<std::uint32_t>(c - '0');
    if (port > std::numeric_limits<std::uint16_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint16_t>(port);
}

// nlohmann's objects are maps ordered by std::string comparison, which is byte order, and its
// dump writes strings, integers, booleans and null as wanted. Its float output (Grisu2) is not
// always the shortest round-trip text, so floats are written with std::to_chars, which is.
void append_json_text(std::string& text, const json& value) {
  switch (value.type()) {
    case json::value_t::object: {
      text += '{';
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (it != value.begin()) text += ',';
        append_json_text(text, json(it.key()));
        text += ':';
        append_json_text(text, it.value());
      }
      text += '}';
      return;
    }
    case json::value_t::array: {
      text += '[';
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (it != value.begin()) text += ',';
        append_json_text(text, *it);
      }
      text += ']';
      return;
    }
    case json::value_t::number_float: {
      const double number = value.get<double>();
      if (!std::isfinite(number)) {
        text += "null";
        return;
      }
      char digits[32];  // the longest shortest form of a double has 24 characters
      const auto end = std::to_chars(std::begin(digits), std::end(digits), number).ptr;
      text.append(digits, end);
      return;
    }
    default:
      text += value.dump(-1, ' ', false, json::error_handler_t::replace);
      return;
  }
}

// Turns a flag cell to `on` and logs "{what} acildi" or "{what} kapandi" when that changed it.
void switch_tap(std::atomic<bool>& flag, bool on, std::string_view what) {
  if (flag.exchange(on) == on) return;
  log::debug_log().ws(std::string(what) + (on ? " acildi" : " kapandi"));
}

std::shared_ptr<akis::ag::StreamEngine> current_engine(shell::EngineSlot& slot) {
  auto guard = slot.lock.lock();
  if (guard.broken()) return nullptr;
  return slot.engine;
}

void apply_peers(akis::ag::StreamEngine& engine, const json& message) {
  const json* esler = field(message, "esler");
  if (esler && !esler->is_array()) esler = nullptr;

  std::vector<akis::ag::PeerSpec> peers;
  if (esler) {
    for (const json& entry : *esler) {
      if (auto peer = parse_peer_entry(entry)) {
        peers.push_back(std::move(*peer));
      } else {
        log::debug_log().ws("es anahtarsiz ya da bozuk geldi; eklenmedi.");
      }
    }
  }
  engine.set_peers(peers);  // an empty list removes every peer
  if (!esler) return;

  for (const json& entry : *esler) {
    const std::string* kimlik = string_field(entry, "kimlik");
    if (!kimlik) continue;
    const std::string* aktarma = string_field(entry, "aktarma");
    engine.set_peer_relay_id(*kimlik, aktarma ? akis::ag::relay_id_from_text(*aktarma) : std::nullopt);
  }
}

void apply_relay(akis::ag::StreamEngine& engine, const json& message) {
  const std::string* adres = string_field(message, "adres");
  std::optional<platform::SocketAddress> address = adres ? parse_socket_address(*adres) : std::nullopt;
  const std::string* bilet = string_field(message, "bilet");
  std::optional<std::vector<std::uint8_t>> ticket = bilet ? akis::ag::decode_hex_text(*bilet) : std::nullopt;
  if (!ticket || ticket->empty()) address.reset();
  engine.set_relay(address, ticket ? *ticket : std::vector<std::uint8_t>{});
}

void connect_peer(akis::ag::StreamEngine& engine, const json& message) {
  if (auto peer = parse_peer_entry(message)) {
    engine.add_or_update_peer(*peer);
  } else {
    log::debug_log().ws("connect_peer anahtarsiz ya da bozuk geldi; baglanilmadi.");
  }
}

void disconnect_peer(akis::ag::StreamEngine& engine, const json& message) {
  if (const std::string* kimlik = string_field(message, "kimlik")) {
    engine.remove_peer(*kimlik);
    return;
  }
  log::debug_log().ws("Esler birakiliyor (ses kanalindan ayrilindi)");
  engine.remove_all_peers();
}

void set_peer_output(akis::ag::StreamEngine& engine, const json& message) {
  // Clamped before narrowing, which gives the same as narrowing first (out-of-range values become
  // infinities) without converting a double that no float can hold.
  const float gain =
      static_cast<float>(std::clamp(number_field(message, "gain").value_or(1.0), 0.0, kMaxGain));
  const float pan = static_cast<float>(std::clamp(number_field(message, "pan").value_or(0.0), -1.0, 1.0));
  const std::string* kimlik = string_field(message, "kimlik");
  engine.set_output(kimlik ? std::optional<std::string>(*kimlik) : std::nullopt, gain, pan);
}

// The mode is process-wide; like the other engine messages it is taken only while there is an engine.
void apply_latency_mode(akis::ag::StreamEngine&, const json& message) {
  const std::uint64_t kip = unsigned_field(message, "kip").value_or(0);
  akis::ag::StreamEngine::set_latency_mode(static_cast<std::uint8_t>(std::min(kip, kMaxLatencyMode)));
}

}  // namespace

std::string to_json_text(const json& value) {
  std::string text;
  append_json_text(text, value);
  return text;
}

std::string hello_message(const akis::ag::StreamEngine* engine) {
  if (!engine) return to_json_text(json{{"port", 0u}, {"type", "local_udp_info"}});
  LocalUdpInfo info;
  info.relay_id_text = engine->relay_id_text();
  info.key_text = engine->local_key_text();
  info.lan_address = engine->lan_address();
  info.external_address = engine->external_address();
  info.port = engine->local_port();
  return hello_message(info);
}

std::string hello_message(const LocalUdpInfo& info) {
  json hello = json::object();
  hello["aktarma"] = info.relay_id_text;
  hello["anahtar"] = info.key_text;
  hello["esler_pcm"] = true;
  hello["local_ip"] = info.lan_address ? json(*info.lan_address) : json(nullptr);
  hello["port"] = info.port;
  hello["public_ip"] = info.external_address
                           ? json(platform::ip_text(platform::SocketAddress{*info.external_address}))
                           : json(nullptr);
  hello["public_port"] = info.external_address ? info.external_address->port : std::uint16_t{0};
  hello["tel"] = kLinkGeneration;
  hello["type"] = "local_udp_info";
  return to_json_text(hello);
}

std::string peer_level_message(const std::vector<akis::ag::PeerStatus>& rows) {
  float peak = 0.0f;
  for (const akis::ag::PeerStatus& row : rows) {
    if (!std::isnan(row.peak)) peak = std::max(peak, row.peak);
  }
  return to_json_text(json{{"peak", widened(peak)}, {"type", "peer_level"}});
}

std::string udp_durum_message(const std::vector<akis::ag::PeerStatus>& rows) {
  json esler = json::array();
  for (const akis::ag::PeerStatus& row : rows) {
    json r = json::object();
    r["aktarmada"] = row.via_relay;
    r["alinan"] = row.received;
    r["bosalma"] = row.underruns;
    r["eski_surum"] = row.older_version;
    r["gecikme_ms"] = widened(row.delay_ms);
    r["gizlenen"] = row.concealed;
    r["kayip"] = row.lost;
    r["kimlik"] = row.kimlik;
    r["rtt_ms"] = widened(row.rtt_ms);
    r["sessizlik_ms"] = row.silence_ms ? json(*row.silence_ms) : json(nullptr);
    r["tepe"] = widened(row.peak);
    r["titreme_ms"] = widened(row.jitter_ms);
    r["yeni_surum"] = row.newer_version;
    esler.push_back(std::move(r));
  }
  return to_json_text(json{{"esler", std::move(esler)}, {"type", "udp_durum"}});
}

std::optional<platform::SocketAddress> parse_socket_address(std::string_view text) {
  const bool bracketed = !text.empty() && text.front() == '[';
  std::string_view ip;
  std::string_view rest;
  if (bracketed) {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    ip = text.substr(1, close - 1);
    rest = text.substr(close + 1);
  } else {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    ip = text.substr(0, colon);
    rest = text.substr(colon);
  }
  if (rest.empty() || rest.front() != ':') return std::nullopt;
  const std::optional<std::uint16_t> port = parse_port(rest.substr(1));
  if (!port) return std::nullopt;

  // inet_pton takes dotted-decimal IPv4 only (no shorthand forms, no leading zeros) and IPv6
  // literals without zone.
  const std::string literal(ip);
  if (!bracketed) {
    platform::Ipv4Endpoint v4;
    if (::inet_pton(AF_INET, literal.c_str(), v4.address.data()) != 1) return std::nullopt;
    v4.port = *port;
    return platform::SocketAddress{v4};
  }
  platform::Ipv6Endpoint v6;
  if (::inet_pton(AF_INET6, literal.c_str(), v6.address.data()) != 1) return std::nullopt;
  v6.port = *port;
  return platform::SocketAddress{v6};
}

std::optional<akis::ag::PeerSpec> parse_peer_entry(const json& entry) {
  const std::string* ip = string_field(entry, "ip");
  const std::optional<std::uint64_t> port = unsigned_field(entry, "port");
  if (!ip || !port) return std::nullopt;
  auto address = parse_socket_address(*ip + ":" + std::to_string(*port));
  if (!address) return std::nullopt;
  const std::string* anahtar = string_field(entry, "anahtar");
  if (!anahtar) return std::nullopt;
  const std::optional<sifre::Key> key = sifre::key_from_text(*anahtar);
  if (!key) return std::nullopt;

  akis::ag::PeerSpec spec;
  const std::string* kimlik = string_field(entry, "kimlik");
  spec.kimlik = kimlik ? *kimlik : platform::to_text(*address);  // inet_ntop writes RFC 5952 text
  spec.address = *address;
  spec.key = *key;
  return spec;
}

void dispatch_control_message(const shell::ControlHandles& handles, const json& message) {
  const std::string* type = string_field(message, "type");
  if (!type) return;

  if (*type == "pcm") {
    switch_tap(*handles.input_tap_enabled, bool_field(message, "acik").value_or(false), "webview PCM akisi");
    return;
  }
  if (*type == "esler_pcm") {
    switch_tap(*handles.output_tap_enabled, bool_field(message, "acik").value_or(false), "eslerin PCM akisi");
    return;
  }
  if (*type == "gonder") {
    handles.send_enabled->exchange(bool_field(message, "acik").value_or(true));
    return;
  }
  if (*type == "metronom") {
    handles.metronome_settings->store(shell::parse_metronome_settings(message));
    return;
  }

  void (*action)(akis::ag::StreamEngine&, const json&) = nullptr;
  if (*type == "peers") {
    action = &apply_peers;
  } else if (*type == "aktarici") {
    action = &apply_relay;
  } else if (*type == "connect_peer") {
    action = &connect_peer;
  } else if (*type == "disconnect_peer") {
    action = &disconnect_peer;
  } else if (*type == "set_peer_output") {
    action = &set_peer_output;
  } else if (*type == "set_latency_mode") {
    action = &apply_latency_mode;
  } else {
    return;
  }
  const std::shared_ptr<akis::ag::StreamEngine> engine = current_engine(*handles.engine_slot);
  if (!engine) return;
  action(*engine, message);
}

}  // namespace varnik::ws_streamer
