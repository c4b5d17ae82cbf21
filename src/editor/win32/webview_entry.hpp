#pragma once
// How the editor reaches WebView2: the two entry points of its loader, which ships beside the
// plug-in's own DLL and is loaded from there by its full path, or a test's stand-in put in their
// place.

#include <windows.h>

#include <WebView2.h>

#include <optional>
#include <string>

#include "common/result.hpp"

namespace varnik::editor::win32 {

struct WebViewEntry {
  using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(
      PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
      ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done);
  using BrowserVersion = HRESULT(STDAPICALLTYPE*)(PCWSTR browser_folder, LPWSTR* version);
  CreateEnvironment create_environment = nullptr;
  BrowserVersion browser_version = nullptr;
};

// The file name of the loader, in the folder of the module that holds the editor.
inline constexpr wchar_t kLoaderFileName[] = L"WebView2Loader.dll";

// The entry points: a stand-in's when one is set, else the loader's, loaded once per process and
// kept. The error says why there are none. Editor thread; allocates the first time.
common::Result<WebViewEntry, std::string> webview_entry();

// Whether a WebView2 runtime is installed on this computer: its version, or why there is none.
struct InstalledRuntime {
  bool installed = false;
  std::string text;
};
// Asks the loader (or stand-in). Editor thread; allocates.
InstalledRuntime installed_runtime(const WebViewEntry& entry);

// Puts a stand-in in the loader's place (tests), or takes it away again with nothing. Editor thread.
void set_webview_entry(std::optional<WebViewEntry> entry);

// UTF-16 and UTF-8 texts of WebView2's strings; a text that does not convert becomes empty. Any
// thread; allocates.
std::wstring wide_text(const std::string& text);
std::string utf8_text(const wchar_t* text);

// Takes a string WebView2 handed over (allocated for the caller) as UTF-8 and frees it. Any thread.
std::string take_string(LPWSTR text);

}  // namespace varnik::editor::win32
