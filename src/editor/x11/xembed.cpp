#include "editor/x11/xembed.hpp"

#include <X11/Xatom.h>

#include "editor/x11/editor_display.hpp"

namespace varnik::editor::x11 {
namespace {

// XEmbed protocol messages and the version we speak.
constexpr long kEmbeddedNotify = 0;
constexpr long kWindowActivate = 1;
constexpr long kWindowDeactivate = 2;
constexpr long kRequestFocus = 3;
constexpr long kFocusIn = 4;
constexpr long kFocusOut = 5;
constexpr long kFocusCurrent = 0;
constexpr long kVersion = 0;

}  // namespace

void XEmbedSocket::send(long message, long detail, long data1, long data2) {
  if (client_ == None) return;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = client_;
  event.xclient.message_type = XInternAtom(display_, "_XEMBED", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = CurrentTime;
  event.xclient.data.l[1] = message;
  event.xclient.data.l[2] = detail;
  event.xclient.data.l[3] = data1;
  event.xclient.data.l[4] = data2;
  XSendEvent(display_, client_, False, NoEventMask, &event);
}

void XEmbedSocket::embed(Window client) {
  client_ = client;
  XSelectInput(display_, client_, StructureNotifyMask | PropertyChangeMask);
  // The client takes the host window's size.
  XWindowAttributes host{};
  if (XGetWindowAttributes(display_, host_, &host) != 0 && host.width > 0 && host.height > 0)
    XMoveResizeWindow(display_, client_, 0, 0, static_cast<unsigned>(host.width),
                      static_cast<unsigned>(host.height));
  send(kEmbeddedNotify, 0, static_cast<long>(host_), kVersion);
  XMapWindow(display_, client_);
  send(kWindowActivate);
  send(kFocusIn, kFocusCurrent);
  XFlush(display_);
}

bool XEmbedSocket::handle(const XEvent& event) {
  const Window window = event.xany.window;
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
      return false;
    case DestroyNotify:
      if (event.xdestroywindow.window != client_) return false;
      client_ = None;
      return true;
    case ClientMessage:
      if (window != host_ || event.xclient.message_type != XInternAtom(display_, "_XEMBED", False))
        return false;
      if (event.xclient.data.l[1] == kRequestFocus) {
        // The page wants the keyboard: the host window takes the X focus and passes keys on.
        XSetInputFocus(display_, host_, RevertToParent, CurrentTime);
        send(kFocusIn, kFocusCurrent);
        XFlush(display_);
      }
      return true;
    case FocusIn:
      if (window != host_) return false;
      send(kWindowActivate);
      send(kFocusIn, kFocusCurrent);
      XFlush(display_);
      return true;
    case FocusOut:
      if (window != host_) return false;
      send(kFocusOut);
      send(kWindowDeactivate);
      XFlush(display_);
      return true;
    case KeyPress:
    case KeyRelease: {
      if (window != host_ || client_ == None) return false;
      XEvent forwarded = event;
      forwarded.xkey.window = client_;
      forwarded.xkey.subwindow = None;
      XSendEvent(display_, client_, False, NoEventMask, &forwarded);
      XFlush(display_);
      return true;
    }
    default:
      return window == host_;
  }
}

}  // namespace varnik::editor::x11
