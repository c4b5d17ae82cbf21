#pragma once
// XEmbed for the editor's host window, both ends of it.
//
// Toward the web view: the host window is the embedder of the helper's plug. It tells the plug it
// joined, maps and sizes it, passes activation and keyboard focus on, and forwards the key events
// that reach it.
//
// Toward the host: while the editor is open the host window sits in a frame window made for that
// open alone, the XEmbed client of the host's window. A host whose window is an XEmbed socket (a
// GTK 2 GtkSocket, say) announces itself with EMBEDDED_NOTIFY; focus is then asked of it, so that
// its toolkit keeps the keyboard routed to the editor, instead of taken with XSetInputFocus. On
// close the frame leaves as an XEmbed client does (unmapped and moved out) and is destroyed: a
// toolkit keeps its bookkeeping (event filters) on the window it embedded for as long as that
// window lives, so no window of ours is embedded twice.

#include <X11/Xlib.h>

namespace varnik::editor::x11 {

class XEmbedSocket {
 public:
  XEmbedSocket(Display* display, Window host, int width, int height) noexcept
      : display_(display), host_(host), width_(width), height_(height) {}

  // Puts the host window, at `width` x `height`, into a new frame inside `parent` and maps both.
  // A frame from before is closed first. Errors are the caller's to trap. Editor thread.
  void open_frame(Window parent, int width, int height);
  // Takes the host window out of the host's: the frame leaves its embedder (unmapped, moved to the
  // root window) and is destroyed, the host window goes unmapped into `parking`, and the plug
  // learns it lost focus and activation. Editor thread.
  void close_frame(Window parking);
  // Sizes the frame, the host window and the plug. Editor thread.
  void resize(int width, int height);
  // Destroys the frame, with the host window inside it; nothing when there is none. Editor thread.
  void destroy_frame();

  // Handles one event of the host window, of its client or of the frame; false when it concerns
  // none of them. Editor thread.
  bool handle(const XEvent& event);

  Window host() const noexcept { return host_; }
  Window client() const noexcept { return client_; }
  Window frame() const noexcept { return frame_; }
  // The XEmbed socket that embedded the frame, or None (no frame, or a host that does not speak
  // XEmbed).
  Window embedder() const noexcept { return embedder_; }
  // Whether the host window was fully covered when the server last told (VisibilityNotify).
  bool obscured() const noexcept { return obscured_; }

 private:
  void embed(Window client);
  void send(Window to, long message, long detail = 0, long data1 = 0, long data2 = 0);
  void to_client(long message, long detail = 0) { send(client_, message, detail); }
  void forward_key(const XEvent& event);
  // Ends a modality the embedder began and can no longer end (it is left, or gone).
  void end_modality();
  bool from_embedder(const XClientMessageEvent& message);
  bool from_client(const XClientMessageEvent& message);
  Atom xembed_atom();

  Display* display_;
  Window host_;
  int width_;
  int height_;
  Window client_ = None;
  Window frame_ = None;
  Window embedder_ = None;
  Atom xembed_ = None;
  bool obscured_ = false;
  bool modal_ = false;  // the embedder said a modal grab of its own is on, and has not said it ended
};

}  // namespace varnik::editor::x11
