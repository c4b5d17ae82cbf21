#pragma once
// A private X server for tests that show windows: Xvfb picks a free display number and tells it
// through a socket. Single-threaded test code.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/child_process.hpp"
#include "platform/local_stream.hpp"

namespace varnik::test {

class PrivateXServer {
 public:
  // `xvfb`: the server program; its output goes to `log`.
  PrivateXServer(const std::filesystem::path& xvfb, const std::filesystem::path& log) {
    auto pair = platform::LocalStream::pair();
    if (!pair.ok()) return;
    auto [ours, theirs] = std::move(pair).value();
    platform::ChildProcessOptions options;
    options.program = xvfb;
    options.arguments = {"-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"};
    options.output_file = log;
    options.pass_descriptor = theirs.descriptor();
    auto started = platform::ChildProcess::start(options);
    if (!started.ok()) return;
    process_.emplace(std::move(started).value());
    theirs.close();
    std::string number;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      char c = 0;
      ours.wait_readable(std::chrono::milliseconds(200));
      const auto n = ours.read_now({&c, 1});
      if (!n) break;
      if (*n == 0) continue;
      if (c == '\n') break;
      number += c;
    }
    if (!number.empty()) name_ = ":" + number;
  }

  // ":N", or empty when the server did not start.
  const std::string& name() const { return name_; }

 private:
  std::optional<platform::ChildProcess> process_;
  std::string name_;
};

}  // namespace varnik::test
