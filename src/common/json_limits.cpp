#include "common/json_limits.hpp"

namespace varnik::common {

bool within_json_limits(std::string_view text, std::size_t max_depth, std::size_t max_values) noexcept {
  // Values are counted by what opens or separates them outside strings: every "[" and "{" and every
  // ",", which is at least the number of values less one. The JSON parser then runs on text whose
  // shape is bounded; its own callback for the depth would rescan every parent array as each of its
  // objects ends, which costs the square of the elements.
  std::size_t depth = 0, values = 1;
  bool in_string = false, escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > max_depth) return false;
        if (++values > max_values) return false;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      case ',':
        if (++values > max_values) return false;
        break;
      default:
        break;
    }
  }
  return true;
}

}  // namespace varnik::common
