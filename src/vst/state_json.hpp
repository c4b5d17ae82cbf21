#pragma once
// The saved state: {"version":V,"params":{id:{"f32":value}},"fields":{name:{"string":text}}},
// compact, keys in that order, a non-finite value as null.

#include <optional>
#include <string>
#include <string_view>

#include "vst/plugin.hpp"

namespace varnik::vst {

// Nothing when it cannot be written. Set-up threads; allocates.
std::optional<std::string> write_state(const std::string& version, const ParameterSet& params,
                                       const StateFields& fields = {});
// Sets every parameter found under "params" with an "f32" number, and adds to `fields` every field
// with a "string" text (others are skipped). False when the text is not a JSON object. Set-up
// threads; allocates.
bool read_state(std::string_view text, ParameterSet& params, StateFields* fields = nullptr);

}  // namespace varnik::vst
