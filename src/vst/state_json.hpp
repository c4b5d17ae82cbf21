#pragma once
// The saved state: {"version":V,"params":{id:{"f32":value}},"fields":{}}, compact, keys in that
// order, a non-finite value as null.

#include <optional>
#include <string>
#include <string_view>

#include "vst/plugin.hpp"

namespace varnik::vst {

// Nothing when it cannot be written. Set-up threads; allocates.
std::optional<std::string> write_state(const std::string& version, const ParameterSet& params);
// Sets every parameter found under "params" with an "f32" number. False when the text is not a
// JSON object. Set-up threads; allocates.
bool read_state(std::string_view text, ParameterSet& params);

}  // namespace varnik::vst
