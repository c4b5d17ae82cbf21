// A small program that tests start as a child where no shell tools exist (Windows):
//   with VARNIK_STANDIN_ARGS_FILE set: writes its arguments there, each ended by a zero byte
//                                     (first to a .tmp file, then renamed), and exits 0
//   env NAME CODE                     prints "[value of NAME]" and a newline, exits with CODE
//   wait-stop                         prints "watching" once it watches for stop requests, exits 0
//                                     once asked to stop, 2 after 30 s without that

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/environment.hpp"
#include "platform/stop_request.hpp"

int main(int argc, char** argv) {
  using namespace varnik;
  if (const auto file = platform::environment_variable("VARNIK_STANDIN_ARGS_FILE")) {
    const std::filesystem::path target = std::filesystem::u8path(*file);
    auto temporary = target;
    temporary += ".tmp";
    {
      std::ofstream out(temporary, std::ios::binary);
      for (int i = 1; i < argc; ++i)
        out << argv[i] << '\0';
    }
    std::filesystem::rename(temporary, target);
    return 0;
  }
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "env" && argc == 4) {
    std::printf("[%s]\n", platform::environment_variable(argv[2]).value_or("").c_str());
    return std::atoi(argv[3]);
  }
  if (mode == "wait-stop") {
    platform::catch_stop_requests();
    std::printf("watching\n");
    std::fflush(stdout);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!platform::stop_requested()) {
      if (std::chrono::steady_clock::now() > until) return 2;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
  }
  std::fprintf(stderr, "standin: unknown mode\n");
  return 64;
}
