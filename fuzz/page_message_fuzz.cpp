// Texts the editor page posts (any script running in it can post anything): the handler must
// neither fail nor open an address outside the allowed ones, and starts a receiver only for a
// port the page may use. Opener and receiver are switched off.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "editor/external_url.hpp"
#include "editor/page_message.hpp"

using namespace varnik;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const editor::PageActions actions{
      [](std::string_view line) {
        volatile std::size_t sink = line.size();
        (void)sink;
      },
      [](const std::string& url) {
        // A sign-in link's state must never reach the opener's command line.
        if (!editor::is_allowed_external_url(url) || url.find("#giris=") != std::string::npos) std::abort();
      },
      [](std::string, std::uint16_t port) -> common::Result<std::uint16_t, ortak::yerel_giris::StartError> {
        if (port < 1024) std::abort();
        return ortak::yerel_giris::StartError{{}, "off"};
      },
      [](std::uint16_t, std::string_view, std::string) -> std::optional<std::string> { return std::nullopt; },
  };
  editor::handle_page_message(std::string_view(reinterpret_cast<const char*>(data), size), actions);
  return 0;
}
