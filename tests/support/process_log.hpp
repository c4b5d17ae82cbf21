#pragma once
// The diagnostic log for tests whose threads may outlive a single test (servers and engines a test
// shares with others): LOCALAPPDATA is pointed once per test process at a fresh directory,
// before any such thread exists, and never changed back; a test reads only the lines written since
// its mark.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "log/debug_log.hpp"
#include "support/env_var.hpp"

namespace varnik::test {

inline const std::filesystem::path& process_log_dir() {
  static const std::filesystem::path dir = [] {
    // A folder of our own under the system's temporary folder, named at random.
    std::random_device random;
    std::filesystem::path p = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
      const auto candidate = p / ("varnik-log-" + std::to_string(random()));
      std::error_code ec;
      if (std::filesystem::create_directory(candidate, ec)) {
        p = candidate;
        break;
      }
    }
    set_env_var("LOCALAPPDATA", p.string());
    return p;
  }();
  return dir;
}

class LogMark {
 public:
  LogMark() : file_(log::log_file_under(process_log_dir())) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file_, ec);
    start_ = ec ? 0 : size;
  }

  // Lines written since the mark, each without its "[seconds] " prefix.
  std::vector<std::string> lines() const {
    std::ifstream in(file_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(start_));
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) {
      const auto at = line.find("] [");
      out.push_back(at == std::string::npos ? line : line.substr(at + 2));
    }
    return out;
  }

  std::size_t count(const std::string& text) const {
    std::size_t n = 0;
    for (const auto& l : lines())
      n += l.find(text) != std::string::npos ? 1u : 0u;
    return n;
  }

 private:
  std::filesystem::path file_;
  std::uintmax_t start_ = 0;
};

}  // namespace varnik::test
