#pragma once
// Command-line options of varnik-host.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace varnik::tools {

struct Options {
  std::string plugin;
  bool help = false;
  bool info = false;
  std::size_t instances = 1;
  double seconds = 1.0;
  std::uint32_t rate = 48000;
  std::size_t block = 128;
  bool fast = false;
  // When set, the first block is processed at this reading of platform::monotonic_micros and the
  // blocks keep to that schedule, so that hosts started together share one sample clock.
  std::optional<std::int64_t> start_at_micros;
  std::vector<std::string> inputs{"silence"};
  std::optional<std::string> out_dir;
  bool aux_outputs = false;  // turn the effect's auxiliary outputs on; with --out each gets its file
  double tempo = 120.0;
  bool playing = false;
  std::vector<std::pair<std::string, double>> params;
  std::optional<std::string> state_in, state_out;
  // Where to write the calls each instance made to the host's component handler, one a line.
  std::optional<std::string> host_calls;
  // Editor mode: the steps to run on the UI thread while the audio runs on its own thread.
  std::optional<std::string> editor_script;
  bool load_gtk2 = false;                 // load GTK 2 into this process first, as some hosts have it
  std::string host_name = "varnik-host";  // the name the host application tells the plug-in
};

// `s` cut at every `sep` (an empty text gives one empty part). Pure; allocates.
std::vector<std::string> split(const std::string& s, char sep);

common::Result<Options, std::string> parse_options(const std::vector<std::string>& args);
const char* usage_text() noexcept;

}  // namespace varnik::tools
