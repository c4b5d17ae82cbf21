// Messages to the control server from its page (any script in the page can send anything): read
// as the server reads them and acted on by the real dispatcher against a real engine, whose peer
// table, relay and locks must come through whatever the message holds. The engine sends pings,
// audio and relay registrations to the addresses it is given, so a message that would give it one
// outside loopback is skipped; peers, relay and room are cleared after every message. The input is
// also read as another member's room card.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <system_error>
#include <variant>

#include "akis/ag/engine_settings.hpp"
#include "akis/ag/engine_state.hpp"
#include "akis/ag/stream_engine.hpp"
#include "instance/control_handles.hpp"
#include "log/debug_log.hpp"
#include "platform/socket_address.hpp"
#include "platform/socket_address_text.hpp"
#include "sifre/card_seal.hpp"
#include "sifre/identity.hpp"
#include "sifre/key_text.hpp"
#include "ws_streamer/control_messages.hpp"
#include "ws_streamer/json_fields.hpp"
#include "ws_streamer/mix_message.hpp"
#include "ws_streamer/protocol_keys.hpp"
#include "ws_streamer/room_message.hpp"

using namespace varnik;
using nlohmann::json;

namespace {

// The log has no size limit of its own: the fuzzer's file is removed this often, and the next
// line starts a new one.
constexpr std::uint64_t kInputsPerLogFile = 4096;

std::filesystem::path log_folder;

bool peer_leaves_loopback(const json& entry) {
  const auto peer = ws_streamer::parse_peer_entry(entry);
  return peer && !platform::is_loopback(peer->address);
}

// True when acting on `message` would give the engine a destination outside loopback: a peer of
// `peers` or `connect_peer`, or the relay of `aktarici` (taken only with a ticket, skipped here
// with or without one). The other messages name no address.
bool leaves_loopback(const json& message) {
  const std::string* kind = ws_streamer::string_field(message, ws_streamer::key::kType);
  if (!kind) return false;
  if (*kind == ws_streamer::type::kPeers) {
    const json* esler = ws_streamer::field(message, ws_streamer::key::kEsler);
    return esler && esler->is_array() && std::any_of(esler->begin(), esler->end(), peer_leaves_loopback);
  }
  if (*kind == ws_streamer::type::kConnectPeer) return peer_leaves_loopback(message);
  if (*kind == ws_streamer::type::kAktarici || *kind == ws_streamer::type::kOda) {
    const std::string* adres = ws_streamer::string_field(
        message, *kind == ws_streamer::type::kOda ? ws_streamer::key::kAktarici : ws_streamer::key::kAdres);
    const auto address = adres ? platform::parse_socket_address(*adres) : std::nullopt;
    return address && !platform::is_loopback(*address);
  }
  return false;
}

void remove_log_folder() {
  std::error_code ignored;
  std::filesystem::remove_all(log_folder, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The dispatcher logs through the process's log, whose folder is read anew for every line: it
  // goes to a folder of the fuzzer's own, not to the user's.
  const char* tmp = std::getenv("TMPDIR");
  std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/varnik-control-fuzz-XXXXXX";
  if (::mkdtemp(folder.data()) == nullptr) std::abort();
  log_folder = folder;
  ::setenv("LOCALAPPDATA", folder.c_str(), 1);
  std::atexit(remove_log_folder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const instance::ControlHandles handles = [] {
    instance::ControlHandles h;
    auto started = akis::ag::StreamEngine::start(nullptr, akis::ag::EngineSettings{});
    if (!started.ok()) std::abort();
    h.engine_slot->engine = std::move(started).value();
    return h;
  }();
  static std::uint64_t inputs = 0;
  if (++inputs % kInputsPerLogFile == 0) {
    std::error_code ignored;
    if (const auto file = log::log_file_path()) std::filesystem::remove(*file, ignored);
  }

  const json message =
      ws_streamer::parse_control_message(std::string_view(reinterpret_cast<const char*>(data), size));
  if (message.is_discarded() || leaves_loopback(message)) return 0;
  if (ws_streamer::is_session_message(message)) {
    // The store's secrets go to the fuzzer's folder, as a real instance's go beside its log.
    (void)ws_streamer::take_session(*handles.session, message, size, 1);
    return 0;
  }
  const auto engine = instance::engine_of(*handles.engine_slot);
  if (!engine) std::abort();
  if (ws_streamer::is_mix_message(message)) {
    // Whatever it says, the master level stays within what the range allows.
    (void)ws_streamer::take_mix_message(handles, message);
    const float gain = engine->shared().mix->master_gain.load();
    if (!(gain >= 0.0009f && gain <= 4.0f)) std::abort();
  } else if (ws_streamer::is_room_message(message)) {
    (void)ws_streamer::take_room(handles, message);
    const auto room = engine->room_setting();
    if (room && room->card.size() > sifre::kMaxCardSize) std::abort();
    engine->set_room(std::nullopt);
  } else {
    ws_streamer::dispatch_control_message(handles, message);
  }
  engine->remove_all_peers();
  engine->set_relay(std::nullopt, {});

  // The same bytes as another member's card, as the page would be told of it.
  akis::ag::RoomView view;
  view.members.push_back({akis::wire::RelayId{}, std::vector<std::uint8_t>(data, data + size)});
  // Whatever is listed names a participant id that is its key's, or none.
  const json listed = json::parse(ws_streamer::room_members_message(view));
  for (const json& card : listed["uyeler"]) {
    const auto uye = card.find(ws_streamer::key::kUye);
    if (uye == card.end()) continue;
    const auto key = sifre::key_from_text(card[ws_streamer::key::kAnahtar].get<std::string>());
    if (!key || !uye->is_string() || !sifre::participant_id_matches(uye->get<std::string>(), *key))
      std::abort();
  }
  return 0;
}
