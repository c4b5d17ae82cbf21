#pragma once
// The line an instance logs when an initialize has finished, and the one thing tools read from it:
// the control server's port, which a host learns in no other way.
//
//   Bu ornek hazir: WebSocket {control port}, UDP {engine's UDP port}, {rate} Hz, en buyuk blok {block}

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varnik::instance {

inline constexpr std::string_view kReadyLineStart = "Bu ornek hazir: WebSocket ";

// Set-up thread; allocates.
inline std::string ready_line(std::uint16_t control_port, std::uint16_t udp_port, std::uint32_t rate_hz,
                              std::size_t max_block_frames) {
  return std::string(kReadyLineStart) + std::to_string(control_port) + ", UDP " + std::to_string(udp_port) +
         ", " + std::to_string(rate_hz) + " Hz, en buyuk blok " + std::to_string(max_block_frames);
}

// The control port of the last ready line in a log's text: a decimal 1..65535 followed by a comma.
// Nothing when there is no such line or its port is 0 (no server). Any thread; never allocates.
inline std::optional<std::uint16_t> control_port_in_log(std::string_view log_text) noexcept {
  const std::size_t at = log_text.rfind(kReadyLineStart);
  if (at == std::string_view::npos) return std::nullopt;
  const char* first = log_text.data() + at + kReadyLineStart.size();
  const char* last = log_text.data() + log_text.size();
  std::uint16_t port = 0;
  const auto [end, ec] = std::from_chars(first, last, port);
  if (ec != std::errc() || end == first || port == 0 || end == last || *end != ',') return std::nullopt;
  return port;
}

}  // namespace varnik::instance
