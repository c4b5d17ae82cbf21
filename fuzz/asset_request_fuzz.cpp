// Request URLs under the editor's scheme, as the page's web view passes them on: whatever the
// URL, the answer is a file of the bundle or an empty 404, and nothing is read outside the table.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "editor/assets/web_bundle.hpp"

using namespace varnik::editor::assets;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Log lines are dropped: their folder cannot be made below a file.
  ::setenv("LOCALAPPDATA", "/dev/null/varnik-fuzz", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view url(reinterpret_cast<const char*>(data), size);
  const AssetResponse r = serve_asset_request(url);
  if (r.status == 200) {
    const AssetEntry* entry = find_asset(resolve_asset_path(url));
    if (entry == nullptr || entry->data.data() != r.body.data() || !r.content_type) std::abort();
  } else if (r.status != 404 || !r.body.empty() || r.content_type) {
    std::abort();
  }
  return 0;
}
