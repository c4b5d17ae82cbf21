#pragma once
// The editor page's files, built into the module from the project's `web/` folder.

#include <string_view>

#include "editor/assets/asset_bundle.hpp"
#include "editor/assets/asset_request.hpp"

namespace varnik::editor::assets {

// The bundle, alive for the module's life. Defined by the generated table of `varnik_web_bundle`.
// Any thread; does not allocate after its first call.
const AssetBundle& web_bundle();

// The row of the built-in bundle for `path`, or nothing. Any thread; does not allocate.
inline const AssetEntry* find_asset(std::string_view path) noexcept {
  return web_bundle().find(path);
}

// The `varnik` scheme's answer from the built-in bundle. Editor thread; allocates the path.
inline AssetResponse serve_asset_request(std::string_view url) {
  return serve_asset_request(web_bundle(), url);
}

}  // namespace varnik::editor::assets
