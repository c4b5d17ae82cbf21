// Form fields of the browser's sign-in post: decoding must always give valid UTF-8, and quoting it
// for JSON must give a string with no raw control characters.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/text.hpp"
#include "ortak/yerel_giris/form_text.hpp"

using namespace varnik;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto decoded = ortak::yerel_giris::decode_form_component(text);
  if (!common::is_valid_utf8(decoded)) std::abort();
  const auto quoted = ortak::yerel_giris::json_quote(decoded);
  for (const char c : quoted) {
    if (static_cast<unsigned char>(c) < 0x20) std::abort();
  }
  return 0;
}
