/*
 * Converts parameter values and named text fields to JSON text and back. Writing builds an ordered
 * tree whose number type is a 32-bit float, then dumps it in one step. Reading parses with the
 * library's default type and accepts partial input: entries it cannot use are passed over one by
 * one, so a state with fewer or other parameters still loads.
 */
#include "vst/state_json.hpp"

#include <nlohmann/json.hpp>

namespace varnik::vst {
namespace {

// Keys keep their insertion order, and floats are written in their shortest 32-bit form.
using StateJson = nlohmann::basic_json<nlohmann::ordered_map, std::vector, std::string, bool, std::int64_t,
                                       std::uint64_t, float>;

}  // namespace

std::optional<std::string> write_state(const std::string& version, const ParameterSet& params,
                                       const StateFields& fields) {
  try {
    StateJson state = StateJson::object();
    state["version"] = version;
    StateJson values = StateJson::object();
    for (std::size_t i = 0; i < params.size(); ++i) {
      StateJson value = StateJson::object();
      value["f32"] = params.plain(i);
      values[params.spec(i).id] = std::move(value);
    }
    state["params"] = std::move(values);
    StateJson texts = StateJson::object();
    for (const auto& [name, text] : fields) {
      StateJson value = StateJson::object();
      value["string"] = text;
      texts[name] = std::move(value);
    }
    state["fields"] = std::move(texts);
    // Throws when a string is not valid UTF-8; the handler below turns that, like a failed
    // allocation, into an empty result.
    return state.dump();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool read_state(std::string_view text, ParameterSet& params, StateFields* fields) {
  const auto state = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!state.is_object()) return false;
  // Fields are appended, so what the caller's list already holds stays in front. They arrive
  // sorted by name, because this parser's objects are sorted maps.
  if (const auto texts = state.find("fields");
      fields != nullptr && texts != state.end() && texts->is_object()) {
    for (const auto& [name, value] : texts->items()) {
      const auto string = value.is_object() ? value.find("string") : value.end();
      if (value.is_object() && string != value.end() && string->is_string())
        fields->emplace_back(name, string->get<std::string>());
    }
  }
  const auto found = state.find("params");
  if (found == state.end() || !found->is_object()) return true;
  for (std::size_t i = 0; i < params.size(); ++i) {
    const auto p = found->find(params.spec(i).id);
    if (p == found->end() || !p->is_object()) continue;
    const auto v = p->find("f32");
    // A non-finite value was written as null, which is no number, so that parameter keeps its
    // current value, as one missing from the text does.
    if (v != p->end() && v->is_number()) params.set_plain(i, v->get<float>());
  }
  return true;
}

}  // namespace varnik::vst
