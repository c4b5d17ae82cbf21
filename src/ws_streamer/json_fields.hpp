#pragma once
// Typed reads of one field of a JSON object, for everything that reads control messages: the
// server, the tools and the tests. A missing key, a value of another type, or a value that is not
// an object reads as nothing; no read throws.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace varnik::ws_streamer {

// Any thread; none of these allocates.

// The value under `key`.
const nlohmann::json* field(const nlohmann::json& object, const char* key) noexcept;
// A string value, by pointer into `object`.
const std::string* string_field(const nlohmann::json& object, const char* key) noexcept;
std::optional<bool> bool_field(const nlohmann::json& object, const char* key) noexcept;
// Any JSON number, as a 64-bit float. A NaN (which JSON text cannot carry, only a value built in
// code) reads as nothing.
std::optional<double> number_field(const nlohmann::json& object, const char* key) noexcept;
// A JSON number written without sign, fraction or exponent.
std::optional<std::uint64_t> unsigned_field(const nlohmann::json& object, const char* key) noexcept;

}  // namespace varnik::ws_streamer
