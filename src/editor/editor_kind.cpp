/*
 * An atomic flag shared by the whole process lets only the first caller log.
 */
#include "editor/editor_kind.hpp"

#include <atomic>

#include "log/debug_log.hpp"

namespace varnik::editor {

void log_editor_kind_once(std::string_view line) {
  static std::atomic<bool> said{false};
  if (!said.exchange(true)) log::debug_log().lib(line);
}

}  // namespace varnik::editor
