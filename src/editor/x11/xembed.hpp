#pragma once
// The embedder side of XEmbed for the editor's host window: the web view's plug (a window of the
// helper process) joins the host window; the embedder tells it so, maps and sizes it, passes
// activation and keyboard focus to it, and forwards the key events that reach the host window.

#include <X11/Xlib.h>

namespace varnik::editor::x11 {

class XEmbedSocket {
 public:
  XEmbedSocket(Display* display, Window host) noexcept : display_(display), host_(host) {}

  // Handles one event of the host window or of its client; false when it concerns neither.
  // Editor thread.
  bool handle(const XEvent& event);

  Window host() const noexcept { return host_; }
  Window client() const noexcept { return client_; }

 private:
  void embed(Window client);
  void send(long message, long detail = 0, long data1 = 0, long data2 = 0);

  Display* display_;
  Window host_;
  Window client_ = None;
};

}  // namespace varnik::editor::x11
