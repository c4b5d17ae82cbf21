#pragma once
// A bound on the shape of JSON text, checked before it is parsed: the parser then runs on text
// whose nesting and number of values are bounded, and the values it makes can be written out and
// freed without deep recursion.

#include <cstddef>
#include <string_view>

namespace varnik::common {

// Whether `text` nests at most `max_depth` deep and holds at most `max_values` values (arrays,
// objects and the members of both; malformed text passes and fails in the parse). One pass over
// the text. Pure; any thread; never allocates.
bool within_json_limits(std::string_view text, std::size_t max_depth, std::size_t max_values) noexcept;

}  // namespace varnik::common
