#pragma once
// A stand-in for the system's web-address opener: a script that records the arguments it was
// started with, named by the opener variable for the life of the object. Single-threaded test code.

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
    const auto script = dir_.path() / "opener";
    std::ofstream(script)
        << "#!/bin/sh\n"
           "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$0.tmp\" && mv \"$0.tmp\" \"$0.args\"\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    env_.set(platform::kUrlOpenerVariable, script.string());
  }

  // The arguments of the first start, once it has written them; nothing if none came within
  // `patience`.
  std::optional<std::vector<std::string>> arguments(
      std::chrono::milliseconds patience = std::chrono::seconds(10)) {
    const auto file = dir_.path() / "opener.args";
    const auto until = std::chrono::steady_clock::now() + patience;
    while (!std::filesystem::exists(file)) {
      if (std::chrono::steady_clock::now() > until) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> out;
    for (std::string a; std::getline(in, a, '\0');)
      out.push_back(a);
    return out;
  }

 private:
  TempDir dir_;
  ScopedEnv env_;
};

}  // namespace varnik::test
