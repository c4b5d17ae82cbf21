#pragma once
// A stand-in for the system's web-address opener that records the arguments it was started with,
// named by the opener variable for the life of the object: a script, or on Windows the test
// stand-in program (VARNIK_STANDIN_PROGRAM). Single-threaded test code.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/web_address.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace varnik::test {

class OpenerStandIn {
 public:
  OpenerStandIn() {
#if defined(_WIN32)
    env_.set("VARNIK_STANDIN_ARGS_FILE", (dir_.path() / "opener.args").string());
    env_.set(platform::kUrlOpenerVariable, VARNIK_STANDIN_PROGRAM);
#else
    const auto script = dir_.path() / "opener";
    std::ofstream(script)
        << "#!/bin/sh\n"
           "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$0.tmp\" && mv \"$0.tmp\" \"$0.args\"\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    env_.set(platform::kUrlOpenerVariable, script.string());
#endif
  }

  // The arguments of the first start, once it has written them; nothing if none came within
  // `patience`.
  std::optional<std::vector<std::string>> arguments(
      std::chrono::milliseconds patience = std::chrono::seconds(10)) {
    const auto file = dir_.path() / "opener.args";
    const auto until = std::chrono::steady_clock::now() + patience;
    // Written whole and then renamed into place; a file system may still refuse it or show it empty
    // for a moment (Wine's), and every start here has at least one argument, so read until one.
    for (;;) {
      std::vector<std::string> out;
      if (std::filesystem::exists(file)) {
        std::ifstream in(file, std::ios::binary);
        for (std::string a; std::getline(in, a, '\0');)
          out.push_back(a);
      }
      if (!out.empty()) return out;
      if (std::chrono::steady_clock::now() > until) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

 private:
  TempDir dir_;
  ScopedEnv env_;
};

}  // namespace varnik::test
