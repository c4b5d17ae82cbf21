#pragma once
// A stand-in for the WebView2 runtime, for the Windows editor's tests where no runtime can run: the
// loader's two entry points and the few COM objects the editor uses (environment, controller, web
// view, settings, event arguments), written against the SDK's header. It does what a test says
// when the test says it (environment and controller completion, requests, page messages, focus
// leaving the page) and writes down every call the editor makes. Editor thread only.

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace varnik::test::webview {

// What the stand-in does, set before the editor opens.
struct Behaviour {
  bool runtime_installed = true;
  long environment_result = 0;  // the HRESULT the environment completes with (S_OK: one is made)
};

// Forgets every call and object of earlier tests (their objects must all be gone) and sets the
// behaviour.
void reset(const Behaviour& behaviour = {});

// Puts the stand-in in place of the loader, and takes it away.
void install();
void uninstall();

// The calls the editor made since the reset, one text each, in order, for example
// "environment folder=C:\\x arguments=--a", "controller parent=0x1234", "bounds 0 0 1440 900".
const std::vector<std::string>& calls();
// How many calls begin with `prefix`.
std::size_t count(const std::string& prefix);
// Calls to a method the stand-in does not have.
std::size_t unexpected_calls();

// Completes the pending environment (controller) creation: false when none is pending.
bool complete_environment();
bool complete_controller(long result = 0);

// The last controller's parent window.
HWND controller_parent();

// A request the page's web view makes: what the editor's handler answered.
struct Answer {
  bool answered = false;  // a response was given
  int status = 0;
  std::string reason;
  std::string headers;
  std::string body;
};
Answer request(const std::string& url);

// The page posts `text` (a string message).
bool post_message(const std::string& text);

// The page asks to move the focus out of it (1: next, 2: previous): whether the editor handled it.
bool move_focus_out(int reason);

// Stand-in objects and editor handlers still referenced (0 once everything was released).
int live_objects();
int held_handlers();

}  // namespace varnik::test::webview
