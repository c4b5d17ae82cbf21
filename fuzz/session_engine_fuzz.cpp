// A session as an instance may hold one (a project file and a secrets file can hold anything, and
// the codes in it came pasted from chats): what it asks of the engine is always a short list of
// well-formed messages, the peers among them no more than the engine plays.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "akis/ag/stream_engine.hpp"
#include "ws_streamer/session_engine.hpp"

using namespace varnik;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const nlohmann::json value =
      ws_streamer::parse_control_message(std::string_view(reinterpret_cast<const char*>(data), size));
  if (value.is_discarded()) return 0;
  ws_streamer::LocalUdpInfo info;
  info.relay_id_text = "00000000000000aa";
  info.port = 50000;
  // The session, with the room read or not; cards are taken from the session's own "uyeler".
  const nlohmann::json* cards = value.is_object() && value.contains("uyeler") ? &value["uyeler"] : nullptr;
  for (const bool peers_only : {false, true}) {
    const auto messages = ws_streamer::session_messages(
        value, info, cards ? std::optional<nlohmann::json>(*cards) : std::nullopt, peers_only, 1700000000000);
    std::size_t peers = 0;
    for (const nlohmann::json& message : messages) {
      if (!message.is_object() || !message.contains("type")) std::abort();
      if (message["type"] == "peers") peers = message["esler"].size();
    }
    if (peers > akis::ag::kMaxPeers || messages.size() > 8 + 2 * akis::ag::kMaxPeers) std::abort();
  }
  return 0;
}
