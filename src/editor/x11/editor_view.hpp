#pragma once
// The plug-in's editor on Linux: a VST3 view for the host's X11 window that shows the page in a
// web view kept alive between opens. The web view lives in the editor helper process inside the
// plug-in's own host window; closing the editor parks that window (unmapped, in a parking window
// that is never shown), opening it again moves it back into the host's window without reloading.

#include <memory>

#include "instance/control_port.hpp"
#include "instance/editor_slot.hpp"

namespace Steinberg {
class IPlugView;
}

namespace varnik::editor::x11 {

// What an editor needs of its instance, shared with it: the control port (read once per web view
// build), the editor slot, and whatever else the editor keeps alive while it exists.
struct EditorRefs {
  std::shared_ptr<const void> keep_alive;
  std::shared_ptr<instance::ControlPort> control_port;
  std::shared_ptr<instance::EditorSlot> editor_slot;
};

// A new view with one reference, owned by the caller (the host). Editor thread; allocates.
Steinberg::IPlugView* make_editor_view(EditorRefs refs);

}  // namespace varnik::editor::x11
