#pragma once
// The size of the instance's editor: the default, the bounds a host may resize it within, and the
// cell that keeps the size the user chose, shared by the editor's views and the saved state (as the
// text "WIDTHxHEIGHT").

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varnik::instance {

// The first size a host gives the editor, which some hosts never let it shrink below: with a
// host's toolbar and frame it still fits a 1366 x 768 laptop screen.
inline constexpr int kEditorDefaultWidth = 1180;
inline constexpr int kEditorDefaultHeight = 660;
inline constexpr int kEditorMinWidth = 800;
inline constexpr int kEditorMinHeight = 560;
// Beyond any screen; keeps every size a sane window size on both systems.
inline constexpr int kEditorMaxWidth = 8192;
inline constexpr int kEditorMaxHeight = 8192;

struct EditorSize {
  int width = kEditorDefaultWidth;
  int height = kEditorDefaultHeight;
  friend bool operator==(const EditorSize&, const EditorSize&) = default;
};

// The nearest size within the bounds. Pure; any thread; does not allocate.
constexpr EditorSize constrain(EditorSize size) noexcept {
  return {std::clamp(size.width, kEditorMinWidth, kEditorMaxWidth),
          std::clamp(size.height, kEditorMinHeight, kEditorMaxHeight)};
}

// "1280x800". Pure; any thread; allocates.
std::string format_editor_size(EditorSize size);
// Two decimal numbers joined by 'x', each of at most five digits; the result within the bounds.
// Nothing for any other text. Pure; any thread; does not allocate.
std::optional<EditorSize> parse_editor_size(std::string_view text) noexcept;

// The size the user chose, read and written from any thread without locks.
class EditorSizeCell {
 public:
  EditorSize load() const noexcept {
    const std::uint64_t v = packed_.load(std::memory_order_relaxed);
    return {static_cast<int>(v >> 32), static_cast<int>(v & 0xFFFF'FFFFu)};
  }
  // Stores the size within the bounds. Any thread; does not allocate.
  void store(EditorSize size) noexcept {
    const EditorSize c = constrain(size);
    if (packed_.exchange(pack(c), std::memory_order_relaxed) != pack(c)) changes_.fetch_add(1);
  }
  // How many stores changed the size. Any thread; does not allocate.
  std::uint64_t changes() const noexcept { return changes_.load(); }

 private:
  static constexpr std::uint64_t pack(EditorSize s) noexcept {
    return (static_cast<std::uint64_t>(s.width) << 32) | static_cast<std::uint32_t>(s.height);
  }
  std::atomic<std::uint64_t> packed_{pack(EditorSize{})};
  std::atomic<std::uint64_t> changes_{0};
};

}  // namespace varnik::instance
