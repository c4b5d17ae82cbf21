// The stand-in's entry points put where the editor looks for the loader's.
#include "editor/win32/webview_entry.hpp"
#include "support/webview_standin.hpp"

extern "C" HRESULT STDAPICALLTYPE
varnik_standin_create_environment(PCWSTR, PCWSTR folder, ICoreWebView2EnvironmentOptions* options,
                                  ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done);
extern "C" HRESULT STDAPICALLTYPE varnik_standin_browser_version(PCWSTR, LPWSTR* version);

namespace varnik::test::webview {

void install() {
  editor::win32::set_webview_entry(
      editor::win32::WebViewEntry{&varnik_standin_create_environment, &varnik_standin_browser_version});
}

void uninstall() {
  editor::win32::set_webview_entry(std::nullopt);
}

}  // namespace varnik::test::webview
