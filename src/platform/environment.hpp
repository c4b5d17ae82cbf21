#pragma once
// Process environment and per-user locations.

#include <filesystem>
#include <optional>
#include <string>

namespace varnik::platform {

// The value of an environment variable, or nothing when it is unset. Any thread; allocates.
std::optional<std::string> environment_variable(const char* name);

// The per-user directory under which the plug-in keeps its log and browser data, or nothing when
// the environment names none: there is then no private place to keep them, and callers must not
// fall back to a folder other users can write to. Read anew on every call. Any thread; allocates.
//  Windows: %LOCALAPPDATA%.
//  Linux:   $LOCALAPPDATA, else $XDG_STATE_HOME, else $HOME/.local/state.
// A variable that is set but not valid UTF-8 counts as unset; LOCALAPPDATA set but empty gives an
// empty (relative) base.
std::optional<std::filesystem::path> app_data_base_directory();

}  // namespace varnik::platform
