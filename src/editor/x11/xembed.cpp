#include "editor/x11/xembed.hpp"

#include <X11/Xatom.h>

namespace varnik::editor::x11 {
namespace {

// XEmbed protocol messages, flags and the version we speak.
constexpr long kEmbeddedNotify = 0;
constexpr long kWindowActivate = 1;
constexpr long kWindowDeactivate = 2;
constexpr long kRequestFocus = 3;
constexpr long kFocusIn = 4;
constexpr long kFocusOut = 5;
constexpr long kFocusNext = 6;
constexpr long kFocusPrev = 7;
constexpr long kModalityOn = 10;
constexpr long kModalityOff = 11;
constexpr long kFocusCurrent = 0;
constexpr long kVersion = 0;
constexpr unsigned long kInfoMapped = 1;  // _XEMBED_INFO flags: the embedder is to map the client

constexpr long kFrameEvents = StructureNotifyMask | FocusChangeMask | KeyPressMask | KeyReleaseMask;

}  // namespace

Atom XEmbedSocket::xembed_atom() {
  if (xembed_ == None) xembed_ = XInternAtom(display_, "_XEMBED", False);
  return xembed_;
}

void XEmbedSocket::send(Window to, long message, long detail, long data1, long data2) {
  if (to == None) return;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = to;
  event.xclient.message_type = xembed_atom();
  event.xclient.format = 32;
  event.xclient.data.l[0] = CurrentTime;
  event.xclient.data.l[1] = message;
  event.xclient.data.l[2] = detail;
  event.xclient.data.l[3] = data1;
  event.xclient.data.l[4] = data2;
  XSendEvent(display_, to, False, NoEventMask, &event);
}

void XEmbedSocket::embed(Window client) {
  client_ = client;
  modal_ = false;  // a new plug knows of no modality
  XSelectInput(display_, client_, StructureNotifyMask | PropertyChangeMask);
  XMoveResizeWindow(display_, client_, 0, 0, static_cast<unsigned>(width_), static_cast<unsigned>(height_));
  send(client_, kEmbeddedNotify, 0, static_cast<long>(host_), kVersion);
  XMapWindow(display_, client_);
  // A host that speaks XEmbed says itself when the editor is active and focused.
  if (embedder_ == None) {
    to_client(kWindowActivate);
    to_client(kFocusIn, kFocusCurrent);
  }
  XFlush(display_);
}

void XEmbedSocket::open_frame(Window parent, int width, int height) {
  if (frame_ != None) close_frame(DefaultRootWindow(display_));
  width_ = width;
  height_ = height;
  XSetWindowAttributes attributes{};
  attributes.event_mask = kFrameEvents;
  attributes.background_pixel = BlackPixel(display_, DefaultScreen(display_));
  frame_ =
      XCreateWindow(display_, parent, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), 0,
                    CopyFromParent, InputOutput, CopyFromParent, CWEventMask | CWBackPixel, &attributes);
  if (frame_ == None) return;
  XStoreName(display_, frame_, "VarnikVstFrame");
  const Atom info = XInternAtom(display_, "_XEMBED_INFO", False);
  const unsigned long flags[2] = {static_cast<unsigned long>(kVersion), kInfoMapped};
  XChangeProperty(display_, frame_, info, info, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(flags), 2);
  XReparentWindow(display_, host_, frame_, 0, 0);
  XMoveResizeWindow(display_, host_, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
  XMapWindow(display_, host_);
  if (client_ != None)
    XMoveResizeWindow(display_, client_, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
  // An XEmbed socket maps its client itself (the request goes to it); any other parent maps it now.
  XMapWindow(display_, frame_);
  XFlush(display_);
}

void XEmbedSocket::close_frame(Window parking) {
  if (frame_ == None) {
    XUnmapWindow(display_, host_);
    XReparentWindow(display_, host_, parking, 0, 0);
    return;
  }
  // Leaving the embedder as an XEmbed client does: unmapped, then out of its window.
  XUnmapWindow(display_, frame_);
  XReparentWindow(display_, frame_, DefaultRootWindow(display_), 0, 0);
  XUnmapWindow(display_, host_);
  XReparentWindow(display_, host_, parking, 0, 0);
  XDestroyWindow(display_, frame_);
  frame_ = None;
  embedder_ = None;
  end_modality();
  to_client(kFocusOut);
  to_client(kWindowDeactivate);
  XFlush(display_);
}

// A host that closes the editor while a menu or dialog of its own holds a grab never tells the
// plug the grab ended; the plug's toolkit would then keep every click and key from the page.
void XEmbedSocket::end_modality() {
  if (!modal_) return;
  modal_ = false;
  to_client(kModalityOff);
}

void XEmbedSocket::destroy_frame() {
  if (frame_ == None) return;
  XDestroyWindow(display_, frame_);
  frame_ = None;
  embedder_ = None;
  modal_ = false;
}

void XEmbedSocket::resize(int width, int height) {
  width_ = width;
  height_ = height;
  const auto w = static_cast<unsigned>(width);
  const auto h = static_cast<unsigned>(height);
  if (frame_ != None) XResizeWindow(display_, frame_, w, h);
  XResizeWindow(display_, host_, w, h);
  if (client_ != None) XMoveResizeWindow(display_, client_, 0, 0, w, h);
  XFlush(display_);
}

void XEmbedSocket::forward_key(const XEvent& event) {
  XEvent forwarded = event;
  forwarded.xkey.window = client_;
  forwarded.xkey.subwindow = None;
  XSendEvent(display_, client_, False, NoEventMask, &forwarded);
  XFlush(display_);
}

// What the host's XEmbed socket tells the frame; activation and focus go on to the plug.
bool XEmbedSocket::from_embedder(const XClientMessageEvent& message) {
  const long what = message.data.l[1];
  switch (what) {
    case kEmbeddedNotify:
      embedder_ = static_cast<Window>(message.data.l[3]);
      // Until the host says otherwise the editor is neither active nor focused.
      to_client(kFocusOut);
      to_client(kWindowDeactivate);
      break;
    case kModalityOn:
    case kModalityOff:
      modal_ = what == kModalityOn;
      to_client(what);
      break;
    case kWindowActivate:
    case kWindowDeactivate:
    case kFocusOut:
      to_client(what);
      break;
    case kFocusIn:
      to_client(kFocusIn, message.data.l[2]);
      break;
    default:
      break;
  }
  XFlush(display_);
  return true;
}

// What the plug asks of the host window.
bool XEmbedSocket::from_client(const XClientMessageEvent& message) {
  const long what = message.data.l[1];
  if (what == kRequestFocus) {
    if (embedder_ != None) {
      // The host's socket takes its toolkit's focus and answers with FOCUS_IN; the keyboard stays
      // with the host's top-level window, which passes keys on through the socket.
      send(embedder_, kRequestFocus);
    } else {
      // A host that does not speak XEmbed: the host window takes the X focus and passes keys on.
      XSetInputFocus(display_, host_, RevertToParent, CurrentTime);
      to_client(kWindowActivate);
      to_client(kFocusIn, kFocusCurrent);
    }
  } else if ((what == kFocusNext || what == kFocusPrev) && embedder_ != None) {
    send(embedder_, what);  // Tab out of the page moves on in the host
  }
  XFlush(display_);
  return true;
}

bool XEmbedSocket::handle(const XEvent& event) {
  const Window window = event.xany.window;
  const bool ours = window == host_ || (frame_ != None && window == frame_);
  switch (event.type) {
    case CreateNotify:
      if (event.xcreatewindow.parent != host_) return false;
      embed(event.xcreatewindow.window);
      return true;
    case ReparentNotify:
      if (event.xreparent.parent == host_ && event.xreparent.window != client_) {
        embed(event.xreparent.window);
        return true;
      }
      if (event.xreparent.window == client_ && event.xreparent.parent != host_) {
        client_ = None;
        return true;
      }
      return ours;
    case DestroyNotify:
      if (frame_ != None && event.xdestroywindow.window == frame_) {
        // The host destroyed its window with the frame (and the host window) inside.
        frame_ = None;
        embedder_ = None;
        modal_ = false;
        return true;
      }
      if (event.xdestroywindow.window != client_) return ours;
      client_ = None;
      return true;
    case ConfigureNotify:
      // The host's socket sizes the frame; the host window and the plug follow it.
      if (frame_ == None || event.xconfigure.window != frame_) return ours;
      if (event.xconfigure.width != width_ || event.xconfigure.height != height_) {
        width_ = event.xconfigure.width;
        height_ = event.xconfigure.height;
        XMoveResizeWindow(display_, host_, 0, 0, static_cast<unsigned>(width_),
                          static_cast<unsigned>(height_));
        if (client_ != None)
          XMoveResizeWindow(display_, client_, 0, 0, static_cast<unsigned>(width_),
                            static_cast<unsigned>(height_));
        XFlush(display_);
      }
      return true;
    case ClientMessage:
      if (!ours || event.xclient.message_type != xembed_atom()) return ours;
      return window == host_ ? from_client(event.xclient) : from_embedder(event.xclient);
    case FocusIn:
    case FocusOut:
      // The X focus itself matters only where no XEmbed socket manages it; moves within our own
      // windows (into the plug and back) change nothing.
      if (!ours) return false;
      if (embedder_ != None || event.xfocus.detail == NotifyInferior || event.xfocus.detail == NotifyPointer)
        return true;
      if (event.type == FocusIn) {
        to_client(kWindowActivate);
        to_client(kFocusIn, kFocusCurrent);
      } else {
        to_client(kFocusOut);
        to_client(kWindowDeactivate);
      }
      XFlush(display_);
      return true;
    case VisibilityNotify:
      if (window != host_) return ours;
      obscured_ = event.xvisibility.state == VisibilityFullyObscured;
      return true;
    case KeyPress:
    case KeyRelease:
      if (!ours || client_ == None) return ours;
      forward_key(event);
      return true;
    default:
      return ours;
  }
}

}  // namespace varnik::editor::x11
