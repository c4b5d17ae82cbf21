/*
 * Opens a web address by starting a separate program, either the one named in the environment
 * variable kUrlOpenerVariable or, if that is unset or empty, xdg-open.
 */
#include "platform/web_address.hpp"

#include "platform/child_process.hpp"
#include "platform/environment.hpp"

namespace varnik::platform {

std::optional<std::string> open_web_address(const std::string& url) {
  const auto configured = environment_variable(kUrlOpenerVariable);
  ChildProcessOptions options;
  options.program = configured && !configured->empty() ? *configured : std::string("xdg-open");
  options.arguments = {url};
  options.search_path = true;
  return start_detached(options);
}

}  // namespace varnik::platform
