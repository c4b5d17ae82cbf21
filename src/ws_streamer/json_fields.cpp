/*
 * Looks a key up in a JSON object and hands its value back only when the type fits. The typed
 * readers all go through field() and test the type before converting, because an exception leaving
 * a noexcept function would end the program.
 */
#include "ws_streamer/json_fields.hpp"

#include <cmath>
#include <nlohmann/json.hpp>

namespace varnik::ws_streamer {

using nlohmann::json;

const json* field(const json& object, const char* key) noexcept {
  if (!object.is_object()) return nullptr;
  const auto& members = object.get_ref<const json::object_t&>();
  const auto it = members.find(key);
  return it == members.end() ? nullptr : &it->second;
}

const std::string* string_field(const json& object, const char* key) noexcept {
  const json* value = field(object, key);
  return value && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

std::optional<bool> bool_field(const json& object, const char* key) noexcept {
  const json* value = field(object, key);
  if (!value || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

std::optional<double> number_field(const json& object, const char* key) noexcept {
  const json* value = field(object, key);
  if (!value || !value->is_number()) return std::nullopt;
  const double number = value->get<double>();
  if (std::isnan(number)) return std::nullopt;
  return number;
}

std::optional<std::uint64_t> unsigned_field(const json& object, const char* key) noexcept {
  const json* value = field(object, key);
  // A parsed 5 passes; -1, 5.0 and an integer too large for 64 bits do not, nor does a 5 built in
  // code from a signed int.
  if (!value || !value->is_number_unsigned()) return std::nullopt;
  return value->get<std::uint64_t>();
}

}  // namespace varnik::ws_streamer
