#pragma once
// Text conversions of the sign-in receiver: form fields in, JSON strings out.

#include <string>
#include <string_view>

namespace varnik::ortak::yerel_giris {

// One name or value of an "application/x-www-form-urlencoded" body: "+" is a space, "%hh" a byte,
// "%+h" the byte of one digit; any other "%" stays as it is. The result is valid UTF-8. Any thread;
// allocates.
std::string decode_form_component(std::string_view text);

// `text` as a JSON string literal with its quotes: '"' and '\' escaped, control characters below
// U+0020 as \u00hh, everything else unchanged. Any thread; allocates.
std::string json_quote(std::string_view text);

}  // namespace varnik::ortak::yerel_giris
