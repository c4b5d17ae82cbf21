#pragma once
// The one log line that says which editor this build has, written at the first open.

#include <string_view>

namespace varnik::editor {

// Logs `line` the first time any editor of this process opens, and nothing later. Editor thread;
// allocates the first time.
void log_editor_kind_once(std::string_view line);

}  // namespace varnik::editor
