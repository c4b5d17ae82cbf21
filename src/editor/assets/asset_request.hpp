#pragma once
// The handler of the editor's `varnik` scheme: every request the page's web view makes under it is
// answered from an asset bundle, with no state of its own.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "editor/assets/asset_bundle.hpp"

namespace varnik::editor::assets {

struct AssetResponse {
  std::uint16_t status = 404;
  std::optional<std::string_view> content_type;  // the only header, on a 200
  std::span<const std::byte> body;               // the bundle's own bytes, not a copy
};

// The bundle path a request URL names: its path without query or fragment, with every leading "/"
// removed, "index.html" for no path or "/"; percent escapes stay as they are. The URL may be a
// whole one ("varnik://localhost/a.js?v=1") or its path alone. Pure; any thread; allocates.
std::string resolve_asset_path(std::string_view url);

// Answers the request for `url` (method, headers and body do not matter): 200 with the content
// type and the file's bytes, or 404 with no header and an empty body. Logs the resolved path, and
// a second line when it is missing. Editor thread; blocks on the log; allocates the path.
AssetResponse serve_asset_request(const AssetBundle& bundle, std::string_view url);

}  // namespace varnik::editor::assets
