#pragma once
// varnik-host's editor mode: each instance's editor in a top-level window of its own (X11 on
// Linux, with the frame and the run loop of descriptor handlers and timers that Linux hosts give a
// VST3 view; a Win32 window and its message loop on Windows), driven by a script of steps on the UI
// thread. Clicks and keys are the system's own input events.

#include <string>
#include <vector>

#include "common/result.hpp"
#include "varnik_host/vst3_module.hpp"

namespace varnik::tools {

// Each editor's window, the size the plug-in's view asks for; clicks must land inside it.
inline constexpr int kEditorWindowWidth = 1440;
inline constexpr int kEditorWindowHeight = 900;

struct EditorStep {
  // Hide and Show unmap and map the editors' windows, as a host that hides its editor window
  // instead of closing the view does.
  enum class Kind { Open, Close, Destroy, Wait, Shot, Click, Type, Key, Hide, Show } kind = Kind::Wait;
  double seconds = 0;  // Wait
  std::string text;    // Shot: file; Type: text; Key: key name (an X11 keysym's)
  int x = 0, y = 0;    // Click, in instance 1's window
};

// "open,wait:5,close,..." as steps; the error names the bad step. Pure; allocates.
common::Result<std::vector<EditorStep>, std::string> parse_editor_script(const std::string& script);

// Runs the steps against the effects' editors on this thread (the UI thread); editors still open
// at the end are closed. On Windows a stop request ends the steps early. 0, or a message on
// standard error and 1. UI thread; blocks.
int run_editor_session(const std::vector<HostedEffect*>& effects, const std::vector<EditorStep>& steps,
                       bool load_gtk2);

}  // namespace varnik::tools
