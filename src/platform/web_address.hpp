#pragma once
// Opening a web address in the user's default browser.

#include <optional>
#include <string>

namespace varnik::platform {

// The environment variable naming the program that opens web addresses on Linux (default
// "xdg-open", looked up in PATH). Tests point it at a stand-in that records its arguments.
inline constexpr const char* kUrlOpenerVariable = "VARNIK_URL_OPENER";

// Hands `url` to the system's opener without a shell in between and returns at once, leaving no
// process to wait for. Linux: the opener program with the address as its one argument. Windows:
// "cmd" "/C" "start" "" and the address. The error text when nothing could be started. The caller
// decides which addresses may be opened. Editor thread; blocks briefly; allocates.
std::optional<std::string> open_web_address(const std::string& url);

}  // namespace varnik::platform
