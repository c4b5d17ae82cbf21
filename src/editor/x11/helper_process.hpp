#pragma once
// The editor helper process: one per host process, started with the first web view and ended when
// the last one is gone (its socket closes; it also dies with the host). It builds the web views
// inside the plug-in's windows; the plug-in asks over the socket and waits for the answer.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "editor/x11/editor_display.hpp"

namespace varnik::editor::x11 {

// Names the helper program instead of the one beside the plug-in's library; for tests.
inline constexpr const char* kHelperVariable = "VARNIK_EDITOR_HELPER";
// How long a web view may take to be built before the build counts as failed.
inline constexpr std::chrono::seconds kBuildTimeout{30};
// How long a helper that is to end may take before it is killed: the editor thread, which is the
// host's user-interface thread, waits for it.
inline constexpr std::chrono::milliseconds kHelperStopGrace{1000};

class HelperProcess {
 public:
  static HelperProcess& get();

  // A new view number, unique in the process. Editor thread.
  std::uint32_t next_view() noexcept { return ++last_view_; }

  // Asks for a web view in `window` for a control port and its access token and waits until it is
  // built; the error's text otherwise (the helper could not start, failed, ended or did not answer
  // in time; a helper that did not answer is ended). Editor thread; blocks; allocates.
  common::Result<std::uint32_t, std::string> build(std::uint32_t view, std::uint16_t control_port,
                                                   const std::string& control_token, WindowId window);
  // Destroys a view's web view; the helper ends with the last one, killed if it has not ended
  // within kHelperStopGrace. Editor thread; blocks at most that grace and a moment; allocates.
  void close(std::uint32_t view);
  // Tells a view's page whether its window is on screen; hidden, the page draws nothing and turns
  // its instance's taps off. Nothing when no helper runs; a helper without that view (it was built
  // by one that has ended since) ignores it. Editor thread; allocates.
  void show(std::uint32_t view, bool shown);
  // Reads what has arrived without waiting (answers nobody waits for are dropped). Editor thread.
  void pump();
  // For the run loop: readable when the helper has said something; -1 while none runs.
  int descriptor() const noexcept;
  // Counts helper starts and ends: a web view built under an earlier number is gone. Editor thread.
  std::uint64_t generation() const noexcept { return generation_; }
  // Whether the helper still runs; one that has ended or closed its socket since is stopped (and
  // so counts as a new generation). Editor thread; does not block.
  bool check_alive();

 private:
  HelperProcess();
  ~HelperProcess();
  std::optional<std::string> ensure_started();
  void stop();

  struct Running;
  std::unique_ptr<Running> running_;  // none while no helper runs
  std::uint32_t last_view_ = 0;
  std::size_t open_views_ = 0;
  std::uint64_t generation_ = 0;
};

// The helper program: kHelperVariable when set, else the file beside the plug-in's own library.
// Any thread; allocates.
std::filesystem::path helper_program();

}  // namespace varnik::editor::x11
