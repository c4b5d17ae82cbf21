// varnik-host's editor mode where the build has none (Windows): the run refuses it clearly.

#include <cstdio>

#include "varnik_host/editor_session.hpp"

namespace varnik::tools {

int run_editor_session(const std::vector<HostedEffect*>&, const std::vector<EditorStep>&, bool) {
  std::fprintf(stderr, "varnik-host: --editor is not available in this build (it needs X11)\n");
  return 1;
}

}  // namespace varnik::tools
