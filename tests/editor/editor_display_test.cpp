// The editor's X11 windows on a private X server, without the helper: a plain window stands in for
// the web view's plug inside the host window. Checked: each attach shows the host window in a new
// frame inside the host's window, sized as asked; resizing sizes the frame, the host window and the
// plug together; parking takes the host window out and destroys the frame.

#include "editor/x11/editor_display.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

// After gtest, whose own names Xlib's macros (None) would clash with.
#include <X11/Xlib.h>

#include "support/private_x_server.hpp"
#include "support/temp_dir.hpp"

namespace varnik {
namespace {

using editor::x11::EditorDisplay;
using editor::x11::WindowId;

int ignore_errors(Display*, XErrorEvent*) {
  return 0;
}

class EditorDisplayWindows : public ::testing::Test {
 protected:
  EditorDisplayWindows() : x_(VARNIK_XVFB, dir_.path() / "xvfb.txt") {}

  void SetUp() override {
    ASSERT_FALSE(x_.name().empty());
    ::setenv("DISPLAY", x_.name().c_str(), 1);
    XSetErrorHandler(&ignore_errors);  // the editor's handler passes other connections' errors here
    probe_ = XOpenDisplay(x_.name().c_str());
    ASSERT_NE(probe_, nullptr);
    daw_ = XCreateSimpleWindow(probe_, DefaultRootWindow(probe_), 0, 0, 1600, 1000, 0, 0, 0);
    XMapWindow(probe_, daw_);
    XSync(probe_, False);
  }
  void TearDown() override {
    if (probe_ != nullptr) XCloseDisplay(probe_);
  }

  Window parent_of(WindowId window) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    XSync(probe_, False);
    if (XQueryTree(probe_, static_cast<Window>(window), &root, &parent, &children, &count) == 0) return None;
    if (children != nullptr) XFree(children);
    return parent;
  }

  std::pair<int, int> size_of(Window window) {
    XWindowAttributes attributes{};
    XSync(probe_, False);
    if (XGetWindowAttributes(probe_, window, &attributes) == 0) return {0, 0};
    return {attributes.width, attributes.height};
  }

  test::TempDir dir_;
  test::PrivateXServer x_;
  Display* probe_ = nullptr;
  Window daw_ = None;
};

TEST_F(EditorDisplayWindows, AttachResizeAndParkMoveTheHostWindowThroughAFreshFrame) {
  auto& display = EditorDisplay::get();
  ASSERT_TRUE(display.ok());
  const WindowId parking = display.create_parking_window();
  const WindowId host = display.create_host_window(parking, 1440, 900);
  ASSERT_NE(host, 0u);
  // The plug's stand-in joins the host window as the helper's plug does: created inside it.
  const Window plug = XCreateSimpleWindow(probe_, static_cast<Window>(host), 0, 0, 10, 10, 0, 0, 0);
  XSync(probe_, False);
  display.pump();
  EXPECT_EQ(size_of(plug), std::make_pair(1440, 900));

  ASSERT_TRUE(display.attach(host, daw_, 1000, 700));
  const Window frame = parent_of(host);
  ASSERT_NE(frame, None);
  EXPECT_NE(frame, daw_);
  EXPECT_EQ(parent_of(frame), daw_);
  for (const Window w : {frame, static_cast<Window>(host), plug})
    EXPECT_EQ(size_of(w), std::make_pair(1000, 700)) << w;

  struct Size {
    int width, height;
  };
  for (const Size size : {Size{800, 560}, Size{1440, 900}, Size{1366, 700}}) {
    ASSERT_TRUE(display.resize(host, size.width, size.height));
    for (const Window w : {frame, static_cast<Window>(host), plug})
      EXPECT_EQ(size_of(w), std::make_pair(size.width, size.height)) << w << " at " << size.width;
  }
  EXPECT_FALSE(display.resize(static_cast<WindowId>(daw_), 800, 600));  // not a host window

  display.park(host, parking);
  EXPECT_EQ(parent_of(host), static_cast<Window>(parking));
  EXPECT_EQ(parent_of(plug), static_cast<Window>(host));
  EXPECT_EQ(size_of(frame), std::make_pair(0, 0));  // destroyed

  // The next attach embeds afresh: a new frame, never the one a host's toolkit saw before.
  ASSERT_TRUE(display.attach(host, daw_, 1200, 800));
  const Window second = parent_of(host);
  EXPECT_NE(second, frame);
  EXPECT_EQ(parent_of(second), daw_);
  EXPECT_EQ(size_of(plug), std::make_pair(1200, 800));

  display.park(host, parking);
  display.destroy_window(host);
  display.destroy_window(parking);
  EXPECT_FALSE(display.window_exists(host));
}

}  // namespace
}  // namespace varnik
