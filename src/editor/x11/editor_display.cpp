/*
 * Keeps one X connection for the editor's windows and turns the server's errors on it into false
 * results. The constructor opens the connection and installs an error handler; begin_trap and
 * end_trap then bracket requests and read what was recorded between them. Windows made by
 * create_host_window have a socket object, through which attach, park and resize work and to which
 * pump hands events. The recorded error is a single shared value, so traps must not nest.
 */
#include "editor/x11/editor_display.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "editor/x11/xembed.hpp"

namespace varnik::editor::x11 {
namespace {

// Globals, because an Xlib error handler is one per process and gets no pointer of ours.
Display* editor_connection = nullptr;
int (*host_error_handler)(Display*, XErrorEvent*) = nullptr;
int last_error = Success;

// Errors on the editor's connection are recorded; anyone else's go to the handler that was there.
int on_error(Display* display, XErrorEvent* error) {
  if (display == editor_connection) {
    last_error = error->error_code;
    // Returning lets the program go on; Xlib's default handler would end the process.
    return 0;
  }
  return host_error_handler != nullptr ? host_error_handler(display, error) : 0;
}

Display* as_display(void* d) {
  return static_cast<Display*>(d);
}

}  // namespace

EditorDisplay& EditorDisplay::get() {
  static EditorDisplay instance;
  return instance;
}

EditorDisplay::EditorDisplay() {
  Display* display = XOpenDisplay(nullptr);
  // Without a display the host's error handler stays untouched.
  if (display == nullptr) return;
  // Set before the handler goes in, so that it knows the connection from the first error on.
  editor_connection = display;
  host_error_handler = XSetErrorHandler(on_error);
  display_ = display;
}

int EditorDisplay::descriptor() const noexcept {
  return ok() ? ConnectionNumber(as_display(display_)) : -1;
}

// Between the two, errors are collected; `end_trap` waits for the server's verdict and is true
// when nothing raised one.
void EditorDisplay::begin_trap() {
  // Requests are buffered and their errors come late, so the sync brings in older ones before the
  // record is cleared.
  XSync(as_display(display_), False);
  last_error = Success;
}

bool EditorDisplay::end_trap() {
  XSync(as_display(display_), False);
  return last_error == Success;
}

// Runs `call` and waits for the server's verdict; true when it raised no error.
bool EditorDisplay::trapped(void (*call)(void*, WindowId, WindowId), WindowId a, WindowId b) {
  if (!ok()) return false;
  begin_trap();
  call(display_, a, b);
  return end_trap();
}

XEmbedSocket* EditorDisplay::socket(WindowId host) {
  const auto it = sockets_.find(host);
  return it != sockets_.end() ? it->second.get() : nullptr;
}

WindowId EditorDisplay::create_parking_window() {
  if (!ok()) return 0;
  Display* d = as_display(display_);
  XSetWindowAttributes attributes{};
  // Keeps window managers away from the window. It is not mapped here, and X allows no size of
  // zero, hence 1 by 1.
  attributes.override_redirect = True;
  const Window window = XCreateWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, CopyFromParent, InputOutput,
                                      CopyFromParent, CWOverrideRedirect, &attributes);
  if (window == None) return 0;
  XStoreName(d, window, "VarnikVstParking");
  XSync(d, False);
  return window;
}

WindowId EditorDisplay::create_host_window(WindowId parent, int width, int height) {
  if (!ok()) return 0;
  Display* d = as_display(display_);
  XSetWindowAttributes attributes{};
  attributes.event_mask = SubstructureNotifyMask | StructureNotifyMask | FocusChangeMask | KeyPressMask |
                          KeyReleaseMask | VisibilityChangeMask;
  attributes.background_pixel = BlackPixel(d, DefaultScreen(d));
  last_error = Success;
  const Window window = XCreateWindow(d, static_cast<Window>(parent), 0, 0, static_cast<unsigned>(width),
                                      static_cast<unsigned>(height), 0, CopyFromParent, InputOutput,
                                      CopyFromParent, CWEventMask | CWBackPixel, &attributes);
  XSync(d, False);
  // The id is chosen on the client's side, so it is non-zero even when the server refuses the
  // window, for instance because the parent is gone. The sync above brings that error in first.
  if (window == None || last_error != Success) return 0;
  XStoreName(d, window, "VarnikVstHost");
  sockets_[window] = std::make_unique<XEmbedSocket>(d, window, width, height);
  return window;
}

bool EditorDisplay::window_exists(WindowId window) {
  if (!ok() || window == 0) return false;
  return trapped(
      [](void* d, WindowId w, WindowId) {
        // The attributes are thrown away: a missing window raises BadWindow, and that is the
        // answer.
        XWindowAttributes attributes;
        XGetWindowAttributes(as_display(d), static_cast<Window>(w), &attributes);
      },
      window, 0);
}

void EditorDisplay::destroy_window(WindowId window) {
  if (!ok() || window == 0) {
    sockets_.erase(window);
    return;
  }
  begin_trap();
  // host points into the map's record, so that is erased last. The verdict of this trap is
  // ignored, since the window may already have gone with its parent.
  if (auto* host = socket(window)) host->destroy_frame();
  XDestroyWindow(as_display(display_), static_cast<Window>(window));
  end_trap();
  sockets_.erase(window);
}

bool EditorDisplay::attach(WindowId window, WindowId parent, int width, int height) {
  if (!ok()) return false;
  auto* host = socket(window);
  begin_trap();
  if (host != nullptr) {
    host->open_frame(static_cast<Window>(parent), width, height);
  } else {
    Display* d = as_display(display_);
    XReparentWindow(d, static_cast<Window>(window), static_cast<Window>(parent), 0, 0);
    XMoveResizeWindow(d, static_cast<Window>(window), 0, 0, static_cast<unsigned>(width),
                      static_cast<unsigned>(height));
    XMapWindow(d, static_cast<Window>(window));
  }
  // One verdict covers the whole sequence above: a single refused request makes the attach fail.
  if (end_trap()) return true;
  if (host != nullptr) {
    // Takes the frame away again after a failed attach; errors raised by that do not change the
    // result.
    begin_trap();
    host->destroy_frame();
    end_trap();
  }
  return false;
}

void EditorDisplay::park(WindowId window, WindowId parking) {
  if (!ok()) return;
  auto* host = socket(window);
  begin_trap();
  if (host != nullptr) {
    host->close_frame(static_cast<Window>(parking));
  } else {
    XUnmapWindow(as_display(display_), static_cast<Window>(window));
    XReparentWindow(as_display(display_), static_cast<Window>(window), static_cast<Window>(parking), 0, 0);
  }
  end_trap();
}

bool EditorDisplay::resize(WindowId window, int width, int height) {
  auto* host = socket(window);
  // X rejects a width or height of 0, so such sizes are turned down before a request is sent.
  if (!ok() || host == nullptr || width <= 0 || height <= 0) return false;
  begin_trap();
  host->resize(width, height);
  return end_trap();
}

bool EditorDisplay::is_shown(WindowId window) {
  auto* host = socket(window);
  if (!ok() || host == nullptr) return false;
  XWindowAttributes attributes{};
  begin_trap();
  const Status got = XGetWindowAttributes(as_display(display_), static_cast<Window>(window), &attributes);
  if (!end_trap() || got == 0) return false;
  // A window whose top-level is unmapped (a host that hides its editor window) is not viewable.
  return attributes.map_state == IsViewable && !host->obscured();
}

void EditorDisplay::pump() {
  if (!ok()) return;
  Display* d = as_display(display_);
  // XNextEvent blocks on an empty queue, so it is called after XPending has counted at least one
  // event.
  while (XPending(d) > 0) {
    XEvent event;
    XNextEvent(d, &event);
    for (auto& [host, socket] : sockets_) {
      // The first socket to take the event ends the search; an event that none takes is dropped.
      if (socket->handle(event)) break;
    }
  }
}

}  // namespace varnik::editor::x11
