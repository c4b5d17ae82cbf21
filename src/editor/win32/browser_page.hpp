#pragma once
// The editor's page in the user's browser: the instance's page server, started on first use and
// kept in the instance's editor slot until the instance goes, and the browser opened on it.

#include <string>

#include "editor/editor_view.hpp"

namespace varnik::editor::win32 {

// What came of one attempt, for the panel to say.
struct PageOpening {
  enum class Outcome { BrowserStarted, BrowserFailed, ServerFailed } outcome = Outcome::ServerFailed;
  std::string address;  // the page's address; empty when the server could not start
  std::string error;    // why the browser or the server could not be started
};

// Starts the instance's page server unless it runs, records its port for the control server, and
// starts the browser on its address. Each outcome is logged. Editor thread; blocks briefly;
// allocates.
PageOpening open_page_in_browser(const EditorRefs& refs);

}  // namespace varnik::editor::win32
