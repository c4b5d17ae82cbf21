#pragma once
// A fixed table of files built into the module: the editor page and everything it loads.

#include <cstddef>
#include <span>
#include <string_view>

namespace varnik::editor::assets {

// One file: its path under the bundled directory ("/"-separated, no leading "/") and its bytes,
// which live as long as the module and are never changed.
struct AssetEntry {
  std::string_view path;
  std::span<const std::byte> data;
};

// Rows unique and sorted by path in byte order (upper case before lower case), so that lookups
// bisect. Immutable; any thread.
class AssetBundle {
 public:
  constexpr explicit AssetBundle(std::span<const AssetEntry> entries) noexcept : entries_(entries) {}

  std::span<const AssetEntry> entries() const noexcept { return entries_; }

  // The row whose path equals `path` byte for byte once every "\" in it is read as "/"; nothing
  // when there is none. Any thread; does not allocate.
  const AssetEntry* find(std::string_view path) const noexcept;

 private:
  std::span<const AssetEntry> entries_;
};

// The content type for a path, from the text after its last "." (all of it when there is no
// "."), compared exactly: js, css, png, svg, html and wasm have their types, anything else is
// "application/octet-stream". Pure; any thread; does not allocate.
std::string_view mime_for_path(std::string_view path) noexcept;

}  // namespace varnik::editor::assets
