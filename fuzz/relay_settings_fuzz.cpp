// varnik-relay's settings against arbitrary configuration files and command lines. The input is a
// file's text, then (after a 0x01 byte, if any) arguments separated by NUL bytes. Whatever comes in,
// the answer is settings within their limits or one line of error.

#include <unistd.h>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "varnik_relay/relay_options.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace varnik::relay_tool;
  // One file for the run, removed when the process ends.
  static const struct ScratchFile {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("varnik-relay-settings-fuzz-" + std::to_string(::getpid()));
    ~ScratchFile() {
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
    }
  } scratch;
  const std::filesystem::path& file = scratch.path;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\x01');
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << input.substr(0, split);
  }
  std::vector<std::string> args;
  if (split != std::string_view::npos) {
    std::string_view rest = input.substr(split + 1);
    while (!rest.empty()) {
      const std::size_t end = rest.find('\0');
      args.emplace_back(rest.substr(0, end));
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
  }
  args.insert(args.begin(), {"--config", file.string()});
  const auto parsed = parse_relay_command(args);
  if (!parsed.ok()) {
    if (parsed.error().empty() || parsed.error().find('\n') != std::string::npos) std::abort();
    return 0;
  }
  if (parsed.value().kind == RelayCommand::Kind::Help) return 0;  // nothing is set up for --help
  const ServerSettings& o = parsed.value().serve;
  if (o.listen.empty() || o.status_seconds < 1 || o.relay.max_registrations < 1 ||
      !(o.relay.source_rate > 0) || !(o.relay.destination_burst > 0) || parsed.value().key_file.empty())
    std::abort();
  if (parsed.value().kind == RelayCommand::Kind::Ticket &&
      (parsed.value().ticket.hours < 1 || parsed.value().ticket.hours > kMaxTicketHours ||
       parsed.value().ticket.room.size() > 64))
    std::abort();
  return 0;
}
