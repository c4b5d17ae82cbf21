#pragma once
// One editor page on screen: a GtkPlug inside the plug-in's X11 window (XEmbed), holding a web view
// of the built-in page that reaches its instance's control port.

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/result.hpp"

namespace varnik::editor::helper {

class PageView {
 public:
  // Called when the plug went away on its own (the plug-in's window was destroyed first); the
  // page may be deleted from inside the call.
  using GoneHandler = std::function<void(PageView*)>;

  // Builds the page for `control_port` and its access `token` inside X11 window `window`, starts
  // loading it and shows it. The error text says why it could not be built (no such window, an X
  // error). Main thread; allocates.
  static common::Result<std::unique_ptr<PageView>, std::string> open(std::uint16_t control_port,
                                                                     const std::string& token,
                                                                     std::uint64_t window,
                                                                     GoneHandler on_gone);

  // Tells the page whether it can be seen. Hidden, the web view is unmapped inside its plug, so the
  // page's document reports "hidden" (the page stops drawing and its taps) while its scripts and
  // connection run on; the plug and its size stay as they are. True when that changed. Main
  // thread.
  bool set_shown(bool shown);

  // Destroys the plug and its web view. Main thread.
  ~PageView();
  PageView(const PageView&) = delete;
  PageView& operator=(const PageView&) = delete;

 private:
  PageView(GtkWidget* plug, GoneHandler on_gone);
  static void on_plug_destroyed(GtkWidget* plug, gpointer self);
  // Sees every X event before GTK: the plug's window destroyed under it (with the plug-in's
  // window) is let go of as if GTK had destroyed it, instead of GTK warning about it.
  static GdkFilterReturn on_x_event(GdkXEvent* native, GdkEvent* event, gpointer data);

  GtkWidget* plug_;                // null once GTK has destroyed it
  unsigned long plug_window_ = 0;  // the plug's X11 window
  GtkWidget* web_view_ = nullptr;  // the plug's child, destroyed with it
  bool shown_ = true;
  bool refocus_ = false;  // the view had the plug's focus when it was hidden
  GoneHandler on_gone_;
  gulong destroy_handler_ = 0;
};

}  // namespace varnik::editor::helper
