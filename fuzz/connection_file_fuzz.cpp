// Connection files as a program reading them might find them (any program of the user could have
// written one): the reader never fails, and whatever it accepts is a real port and a token's text
// that reads back the same.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ws_streamer/connection_file.hpp"
#include "ws_streamer/handshake_policy.hpp"

using namespace varnik::ws_streamer;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto info = parse_connection_file(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!info) return 0;
  if (info->port == 0 || info->token.size() != kAccessTokenTextSize) std::abort();
  const auto again = parse_connection_file(connection_file_text(*info));
  if (!again || again->pid != info->pid || again->port != info->port || again->token != info->token)
    std::abort();
  return 0;
}
