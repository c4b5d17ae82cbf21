#pragma once
// The editor's own connection to the X server: one per process, opened at the first editor, used
// only on the host's editor thread. Errors on it (a window the host destroyed, say) are recorded
// instead of ending the process, and never reach the host's own error handler; errors on the
// host's connections still do.

#include <cstdint>
#include <map>
#include <memory>

#include "editor/editor_view.hpp"

namespace varnik::editor::x11 {

using WindowId = std::uint64_t;  // an X11 window id (XID)

class XEmbedSocket;

class EditorDisplay {
 public:
  // The process's connection, opened on first use; nothing is usable when `ok()` is false (no X
  // server named by DISPLAY). Editor thread; allocates.
  static EditorDisplay& get();

  bool ok() const noexcept { return display_ != nullptr; }
  // For the run loop: readable when events wait. -1 without a connection.
  int descriptor() const noexcept;

  // An unmapped top-level window that is never shown, or 0 on failure.
  WindowId create_parking_window();
  // A `width` x `height` child of `parent`, not mapped, that embeds the web view's plug (XEmbed);
  // 0 on failure.
  WindowId create_host_window(WindowId parent, int width = kEditorWidth, int height = kEditorHeight);
  // Whether `window` still exists on the server (a query that fails means it does not).
  bool window_exists(WindowId window);
  // Failures (a window already gone) are ignored.
  void destroy_window(WindowId window);
  // Shows host window `window` in `parent` at (0, 0), sized `width` x `height`, inside a frame
  // window made for this attach (the XEmbed client of `parent`); false when the server refused
  // (for example `parent` is gone).
  bool attach(WindowId window, WindowId parent, int width = kEditorWidth, int height = kEditorHeight);
  // Unmaps `window` and moves it into `parking`; its frame leaves the host's window as an XEmbed
  // client leaves its socket and is destroyed. Call it before the host destroys its window.
  void park(WindowId window, WindowId parking);
  // Sizes host window `window` (and its frame while attached) and the plug inside it; false when
  // it is not a host window or the server refused.
  bool resize(WindowId window, int width, int height);

  // Whether host window `window` can be seen: it and every window above it mapped, and not fully
  // covered by other windows. False for a window that is not a host window. Editor thread.
  bool is_shown(WindowId window);

  // Handles every event that has arrived, without waiting. Editor thread.
  void pump();

 private:
  EditorDisplay();
  bool trapped(void (*call)(void*, WindowId, WindowId), WindowId a, WindowId b);
  void begin_trap();
  bool end_trap();
  XEmbedSocket* socket(WindowId host);
  void* display_ = nullptr;                                    // Display*
  std::map<WindowId, std::unique_ptr<XEmbedSocket>> sockets_;  // by host window
};

}  // namespace varnik::editor::x11
