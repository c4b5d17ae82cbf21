/*
 * Reduces a request URL to a bundle path, looks it up and answers with a view of the stored bytes.
 * A miss returns the default response, whose status is already 404.
 */
#include "editor/assets/asset_request.hpp"

#include "log/debug_log.hpp"

namespace varnik::editor::assets {
namespace {

constexpr std::string_view kSchemeEnd = "://";
constexpr std::string_view kIndex = "index.html";

}  // namespace

std::string resolve_asset_path(std::string_view url) {
  std::string_view path = url;
  if (const auto scheme = url.find(kSchemeEnd); scheme != std::string_view::npos) {
    const auto authority = scheme + kSchemeEnd.size();
    const auto start = url.find_first_of("/?#", authority);
    path = start == std::string_view::npos ? std::string_view() : url.substr(start);
  }
  path = path.substr(0, path.find_first_of("?#"));
  if (path.empty() || path == "/") return std::string(kIndex);
  const auto first = path.find_first_not_of('/');
  // Slashes alone, such as "//", give an empty path and not the index.
  return first == std::string_view::npos ? std::string() : std::string(path.substr(first));
}

AssetResponse serve_asset_request(const AssetBundle& bundle, std::string_view url) {
  const std::string path = resolve_asset_path(url);
  const auto& log = log::debug_log();
  log.lib("WebView requested asset path: " + path);
  const AssetEntry* entry = bundle.find(path);
  if (entry == nullptr) {
    log.lib("Asset NOT found: " + path);
    return {};
  }
  return {200, mime_for_path(path), entry->data};
}

}  // namespace varnik::editor::assets
