/*
 * Looks up files by bisecting the sorted table and picks content types by extension. The bisection
 * and the equality check after it share one comparison, so both fold backslashes in the requested
 * path alike.
 */
#include "editor/assets/asset_bundle.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace varnik::editor::assets {
namespace {

// Unsigned, so that bytes from 0x80 up sort after ASCII even where char is signed.
unsigned char folded(char c) noexcept {
  return static_cast<unsigned char>(c == '\\' ? '/' : c);
}

// Byte order of `path` with its backslashes read as slashes, against a table path: <0, 0 or >0.
int compare_folded(std::string_view path, std::string_view row) noexcept {
  const std::size_t n = std::min(path.size(), row.size());
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char a = folded(path[i]);
    const auto b = static_cast<unsigned char>(row[i]);
    if (a != b) return a < b ? -1 : 1;
  }
  return path.size() == row.size() ? 0 : (path.size() < row.size() ? -1 : 1);
}

constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kTypes = {{
    {"js", "application/javascript"},
    {"css", "text/css"},
    {"png", "image/png"},
    {"svg", "image/svg+xml"},
    {"html", "text/html"},
    {"wasm", "application/wasm"},
}};

}  // namespace

const AssetEntry* AssetBundle::find(std::string_view path) const noexcept {
  // The comparison takes the requested path first, so a result above 0 means the row sorts before
  // it. The search stops at the first row not before the path, which may be a different file.
  const auto it = std::lower_bound(
      entries_.begin(), entries_.end(), path,
      [](const AssetEntry& row, std::string_view p) { return compare_folded(p, row.path) > 0; });
  if (it == entries_.end() || compare_folded(path, it->path) != 0) return nullptr;
  return &*it;
}

std::string_view mime_for_path(std::string_view path) noexcept {
  const auto dot = path.rfind('.');
  const std::string_view extension = dot == std::string_view::npos ? path : path.substr(dot + 1);
  for (const auto& [name, type] : kTypes) {
    if (extension == name) return type;
  }
  return "application/octet-stream";
}

}  // namespace varnik::editor::assets
