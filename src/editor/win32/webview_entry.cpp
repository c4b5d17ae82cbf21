#include "editor/win32/webview_entry.hpp"

#include <objbase.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>

#include "platform/dynamic_library.hpp"

namespace varnik::editor::win32 {
namespace {

std::optional<WebViewEntry>& stand_in() {
  static std::optional<WebViewEntry> entry;
  return entry;
}

// The loader, or why it could not be loaded; tried once. Only its full path is ever loaded: the
// system's search path is never asked for a file of this name.
const common::Result<WebViewEntry, std::string>& loaded() {
  // A plain pointer that is not deleted: unloading the library would leave the function pointers
  // handed out dangling.
  static platform::DynamicLibrary* library = nullptr;  // kept for the rest of the process
  // A failure is kept as well: a loader put in place later is not seen until the process restarts.
  static const common::Result<WebViewEntry, std::string> result =
      []() -> common::Result<WebViewEntry, std::string> {
    const auto module = platform::module_path_of(reinterpret_cast<const void*>(&webview_entry));
    if (!module) return std::string("the plug-in's own folder is unknown");
    const std::filesystem::path file = module->parent_path() / kLoaderFileName;
    // Goes through UTF-8, so folder names outside the system's code page survive.
    const std::u8string name = file.u8string();
    auto opened = platform::DynamicLibrary::open(std::string(name.begin(), name.end()));
    if (!opened) return opened.error();
    library = new platform::DynamicLibrary(std::move(opened).value());
    WebViewEntry entry;
    entry.create_environment = reinterpret_cast<WebViewEntry::CreateEnvironment>(
        library->symbol("CreateCoreWebView2EnvironmentWithOptions"));
    entry.browser_version = reinterpret_cast<WebViewEntry::BrowserVersion>(
        library->symbol("GetAvailableCoreWebView2BrowserVersionString"));
    if (entry.create_environment == nullptr || entry.browser_version == nullptr)
      return file.string() + ": not a WebView2 loader";
    return entry;
  }();
  return result;
}

}  // namespace

common::Result<WebViewEntry, std::string> webview_entry() {
  if (stand_in()) return *stand_in();
  return loaded();
}

InstalledRuntime installed_runtime(const WebViewEntry& entry) {
  LPWSTR version = nullptr;
  const HRESULT result = entry.browser_version(nullptr, &version);
  std::string text = take_string(version);
  // An empty version counts as no runtime even with a success code. A failure of 0x80070002 gives
  // "no WebView2 runtime (0x80070002)".
  if (FAILED(result) || text.empty()) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(result));
    return {false, std::string("no WebView2 runtime (") + code + ")"};
  }
  return {true, std::move(text)};
}

void set_webview_entry(std::optional<WebViewEntry> entry) {
  stand_in() = std::move(entry);
}

std::wstring wide_text(const std::string& text) {
  if (text.empty()) return {};
  // The first call measures, the second writes. The length is passed, so no terminator is counted:
  // a two-byte é gives n = 1. An invalid sequence gives 0.
  const int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                      static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), out.data(),
                        n);
  return out;
}

std::string utf8_text(const wchar_t* text) {
  if (text == nullptr || *text == L'\0') return {};
  // With -1 the terminator is counted: "abc" gives n = 4, and the resize below cuts it to 3. An
  // unpaired surrogate gives 0.
  const int n = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, out.data(), n, nullptr, nullptr);
  out.resize(static_cast<std::size_t>(n - 1));
  return out;
}

std::string take_string(LPWSTR text) {
  std::string out = utf8_text(text);
  if (text != nullptr) ::CoTaskMemFree(text);
  return out;
}

}  // namespace varnik::editor::win32
