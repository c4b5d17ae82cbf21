#include "editor/x11/editor_display.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "editor/x11/xembed.hpp"

namespace varnik::editor::x11 {
namespace {

Display* editor_connection = nullptr;
int (*host_error_handler)(Display*, XErrorEvent*) = nullptr;
int last_error = Success;

// Errors on the editor's connection are recorded; anyone else's go to the handler that was there.
int on_error(Display* display, XErrorEvent* error) {
  if (display == editor_connection) {
    last_error = error->error_code;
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
  if (display == nullptr) return;
  editor_connection = display;
  host_error_handler = XSetErrorHandler(on_error);
  display_ = display;
}

int EditorDisplay::descriptor() const noexcept {
  return ok() ? ConnectionNumber(as_display(display_)) : -1;
}

// Runs `call` and waits for the server's verdict; true when it raised no error.
bool EditorDisplay::trapped(void (*call)(void*, WindowId, WindowId), WindowId a, WindowId b) {
  if (!ok()) return false;
  XSync(as_display(display_), False);
  last_error = Success;
  call(display_, a, b);
  XSync(as_display(display_), False);
  return last_error == Success;
}

WindowId EditorDisplay::create_parking_window() {
  if (!ok()) return 0;
  Display* d = as_display(display_);
  XSetWindowAttributes attributes{};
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
  attributes.event_mask =
      SubstructureNotifyMask | StructureNotifyMask | FocusChangeMask | KeyPressMask | KeyReleaseMask;
  attributes.background_pixel = BlackPixel(d, DefaultScreen(d));
  last_error = Success;
  const Window window = XCreateWindow(d, static_cast<Window>(parent), 0, 0, static_cast<unsigned>(width),
                                      static_cast<unsigned>(height), 0, CopyFromParent, InputOutput,
                                      CopyFromParent, CWEventMask | CWBackPixel, &attributes);
  XSync(d, False);
  if (window == None || last_error != Success) return 0;
  XStoreName(d, window, "VarnikVstHost");
  sockets_[window] = std::make_unique<XEmbedSocket>(d, window);
  return window;
}

bool EditorDisplay::window_exists(WindowId window) {
  if (!ok() || window == 0) return false;
  return trapped(
      [](void* d, WindowId w, WindowId) {
        XWindowAttributes attributes;
        XGetWindowAttributes(as_display(d), static_cast<Window>(w), &attributes);
      },
      window, 0);
}

void EditorDisplay::destroy_window(WindowId window) {
  sockets_.erase(window);
  if (!ok() || window == 0) return;
  trapped([](void* d, WindowId w, WindowId) { XDestroyWindow(as_display(d), static_cast<Window>(w)); },
          window, 0);
}

bool EditorDisplay::attach(WindowId window, WindowId parent, int width, int height) {
  const bool moved = trapped(
      [](void* d, WindowId w, WindowId p) {
        XReparentWindow(as_display(d), static_cast<Window>(w), static_cast<Window>(p), 0, 0);
      },
      window, parent);
  return moved && resize(window, width, height) &&
         trapped([](void* d, WindowId w, WindowId) { XMapWindow(as_display(d), static_cast<Window>(w)); },
                 window, 0);
}

bool EditorDisplay::resize(WindowId window, int width, int height) {
  if (!ok() || window == 0 || width <= 0 || height <= 0) return false;
  Display* d = as_display(display_);
  XSync(d, False);
  last_error = Success;
  XMoveResizeWindow(d, static_cast<Window>(window), 0, 0, static_cast<unsigned>(width),
                    static_cast<unsigned>(height));
  if (const auto socket = sockets_.find(window); socket != sockets_.end() && socket->second->client() != None)
    XMoveResizeWindow(d, socket->second->client(), 0, 0, static_cast<unsigned>(width),
                      static_cast<unsigned>(height));
  XSync(d, False);
  return last_error == Success;
}

void EditorDisplay::park(WindowId window, WindowId parking) {
  trapped(
      [](void* d, WindowId w, WindowId p) {
        Display* display = as_display(d);
        XUnmapWindow(display, static_cast<Window>(w));
        XReparentWindow(display, static_cast<Window>(w), static_cast<Window>(p), 0, 0);
      },
      window, parking);
}

void EditorDisplay::pump() {
  if (!ok()) return;
  Display* d = as_display(display_);
  while (XPending(d) > 0) {
    XEvent event;
    XNextEvent(d, &event);
    for (auto& [host, socket] : sockets_) {
      if (socket->handle(event)) break;
    }
  }
}

}  // namespace varnik::editor::x11
