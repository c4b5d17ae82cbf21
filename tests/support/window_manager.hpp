#pragma once
// A window manager (openbox) on a private X server, for tests of what only happens under one:
// focus given on click through WM_TAKE_FOCUS, frames around top-level windows. Its settings are the
// system's defaults (its home is a folder of the test's). Single-threaded test code.

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "platform/child_process.hpp"

namespace varnik::test {

class WindowManager {
 public:
  // `openbox`: the program; `display`: ":N"; `home`: its home folder; its output goes to `log`.
  // Waits until it manages the screen (it announces itself on the root window).
  WindowManager(const std::filesystem::path& openbox, const std::string& display,
                const std::filesystem::path& home, const std::filesystem::path& log) {
    std::filesystem::create_directories(home);
    platform::ChildProcessOptions options;
    options.program = openbox;
    options.environment = {{"DISPLAY", display},
                           {"HOME", home.string()},
                           {"XDG_CONFIG_HOME", (home / "config").string()},
                           {"XDG_CACHE_HOME", (home / "cache").string()}};
    options.output_file = log;
    auto started = platform::ChildProcess::start(options);
    if (!started.ok()) return;
    process_.emplace(std::move(started).value());
    Display* x = XOpenDisplay(display.c_str());
    if (x == nullptr) return;
    const Atom check = XInternAtom(x, "_NET_SUPPORTING_WM_CHECK", False);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!managing_ && std::chrono::steady_clock::now() < until && !process_->poll()) {
      Atom type = None;
      int format = 0;
      unsigned long count = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(x, DefaultRootWindow(x), check, 0, 1, False, XA_WINDOW, &type, &format, &count,
                             &after, &data) == Success &&
          count == 1)
        managing_ = true;
      if (data != nullptr) XFree(data);
      if (!managing_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    XCloseDisplay(x);
  }

  // Whether it runs and manages the screen.
  bool managing() const { return managing_; }

 private:
  std::optional<platform::ChildProcess> process_;
  bool managing_ = false;
};

}  // namespace varnik::test
