#include "editor/initialization_script.hpp"

#include "common/access_token_text.hpp"
#include "common/version.hpp"
#include "editor/service_host.hpp"

namespace varnik::editor {
namespace {

// A reserved top-level name that never resolves: the build's default host.
constexpr std::string_view kPlaceholderSuffix = ".invalid";

// Console output goes to the plug-in after the original console has had it; each argument as
// text (objects as JSON), joined by one space. Nothing in the hook may break the page.
constexpr std::string_view kConsoleHook = R"js((function () {
  function post(text) {
    if (window.ipc && window.ipc.postMessage) window.ipc.postMessage(text);
    else if (window.chrome && window.chrome.webview) window.chrome.webview.postMessage(text);
  }
  ['log', 'error', 'warn'].forEach(function (kind) {
    var original = console[kind];
    console[kind] = function () {
      original.apply(console, arguments);
      try {
        var parts = [];
        for (var i = 0; i < arguments.length; i++) {
          var a = arguments[i];
          parts.push(typeof a === 'object' ? JSON.stringify(a) : String(a));
        }
        post(JSON.stringify({ type: kind, message: parts.join(' ') }));
      } catch (e) {}
    };
  });
})();
)js";

}  // namespace

std::string service_origin() {
  if (kServiceWebHost.ends_with(kPlaceholderSuffix)) return {};
  return "https://" + std::string(kServiceWebHost);
}

bool is_access_token_text(std::string_view token) noexcept {
  return common::is_access_token_text(token);
}

std::string initialization_script(std::uint16_t control_port, std::string_view token,
                                  std::string_view origin) {
  std::string script = "window.VARNIK_ENV = 'vst';\n";
  script += "window.VARNIK_VST_VERSION = '" + std::string(common::kProductVersion) + "';\n";
  script += "window.VARNIK_WS_PORT = " + std::to_string(control_port) + ";\n";
  // Checked, so that nothing but the token's own characters can stand between the quotes.
  if (is_access_token_text(token)) script += "window.VARNIK_WS_TOKEN = '" + std::string(token) + "';\n";
  if (!origin.empty()) script += "window.VARNIK_SERVICE_ORIGIN = '" + std::string(origin) + "';\n";
  script += kConsoleHook;
  return script;
}

}  // namespace varnik::editor
