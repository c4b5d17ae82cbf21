#pragma once
// The plug-in's editor as the host sees it: a VST3 view. Each platform's editor host implements
// this in its own folder (x11/ on Linux, win32/ on Windows); the shell sees only this.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "instance/control_port.hpp"
#include "instance/editor_size.hpp"
#include "instance/editor_slot.hpp"

namespace Steinberg {
class IPlugView;
}

namespace varnik::editor {

// The view's size in pixels until the user chooses another.
inline constexpr int kEditorWidth = instance::kEditorDefaultWidth;
inline constexpr int kEditorHeight = instance::kEditorDefaultHeight;

// What an editor needs of its instance, shared with it: the control port and its access token
// (read once per page build), the editor slot, the cell where a page server records its port (for the
// control server), the editor's size, and whatever else the editor keeps alive while it exists.
struct EditorRefs {
  std::shared_ptr<const void> keep_alive;
  std::shared_ptr<instance::ControlPort> control_port;
  std::shared_ptr<const instance::ControlToken> control_token;
  std::shared_ptr<instance::EditorSlot> editor_slot;
  std::shared_ptr<std::atomic<std::uint16_t>> page_server_port;
  std::shared_ptr<instance::EditorSizeCell> editor_size;  // the size the user chose; kept in the state
  // Called on the host's UI thread at each turn of its run loop the editor sees (none: nothing).
  std::function<void()> ui_turn;
};

// A new view with one reference, owned by the caller (the host). Editor thread; allocates.
Steinberg::IPlugView* make_editor_view(EditorRefs refs);

}  // namespace varnik::editor
