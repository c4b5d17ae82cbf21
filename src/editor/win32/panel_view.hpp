#pragma once
// The browser panel: the editor where no WebView2 runtime can show the page. A native panel whose
// button opens the page in the user's browser, from the instance's own page server.

#include "editor/editor_view.hpp"

namespace varnik::editor::win32 {

// A new panel view with one reference, owned by the caller. Editor thread; allocates.
Steinberg::IPlugView* make_panel_view(EditorRefs refs);

}  // namespace varnik::editor::win32
