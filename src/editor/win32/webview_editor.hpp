#pragma once
// The persistent WebView2 editor of one instance: the page in a WebView2 controller inside a host
// window of ours, which the instance's editor slot keeps between opens. Closing the editor hides
// the host window in a parking window that is never shown; opening it again moves the same page
// back, without reloading it. The controller is made asynchronously: the page appears once it is
// ready, and a record torn down before that leaves nothing behind when it arrives.

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "editor/editor_view.hpp"
#include "editor/win32/webview_entry.hpp"
#include "instance/editor_size.hpp"

namespace varnik::editor::win32 {

// The address the page is served under (WebView2 has no schemes of its own), and the filter of the
// requests answered from the bundle.
inline constexpr wchar_t kStartAddress[] = L"http://varnik.localhost/";
inline constexpr wchar_t kRequestFilter[] = L"http://varnik.localhost/*";

class WebViewCore;

// One open of the editor: the page shown in `parent`, kept from before or built now. Its release
// parks the page (or, in the fallback without windows of our own, destroys it). Editor thread.
class WebViewOpening {
 public:
  virtual ~WebViewOpening() = default;
  // Gives the page a new size. Editor thread.
  virtual void resize(instance::EditorSize size) = 0;
  // Hands the keyboard to the page. Editor thread.
  virtual void focus() = 0;
};

// Opens the instance's page in `parent` at `size`. `failed` is called (on the editor thread, at
// most once, while the opening lives) when the page cannot be built after all, with the reason;
// the page is then hidden. Editor thread; allocates.
std::unique_ptr<WebViewOpening> open_webview(const EditorRefs& refs, const WebViewEntry& entry, HWND parent,
                                             instance::EditorSize size,
                                             std::function<void(const std::string&)> failed);

}  // namespace varnik::editor::win32
