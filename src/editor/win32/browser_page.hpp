#pragma once
// The editor's page in the user's browser: the instance's page server, started on first use and
// kept in the instance's editor slot until the instance goes, and the browser opened on it.

#include "editor/editor_view.hpp"

namespace varnik::editor::win32 {

// Starts the instance's page server unless it runs, records its port for the control server, and
// opens its address in the browser. False (and a log line) when the server cannot start. Editor
// thread; blocks briefly; allocates.
bool open_page_in_browser(const EditorRefs& refs);

}  // namespace varnik::editor::win32
