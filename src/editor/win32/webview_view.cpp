// The editor on Windows: the instance's persistent WebView2 page, or, where no WebView2 runtime
// can show it, the browser panel with the reason in the log.

#include <windows.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "editor/editor_kind.hpp"
#include "editor/editor_view.hpp"
#include "editor/resizable_view.hpp"
#include "editor/win32/panel_view.hpp"
#include "editor/win32/webview_editor.hpp"
#include "editor/win32/webview_entry.hpp"
#include "log/debug_log.hpp"
#include "pluginterfaces/gui/iplugview.h"

namespace varnik::editor {
namespace {

using namespace Steinberg;

void lib(std::string_view line) {
  log::debug_log().lib(line);
}

std::string hex(const void* window) {
  // Sixteen digits, the prefix and the terminator take 19 bytes at most.
  char text[32];
  std::snprintf(text, sizeof text, "0x%llx",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(window)));
  return text;
}

// One view for both displays: opening_ holds the page, panel_ the browser panel in its place.
// After a failed build both can be set, the page being hidden.
class WebViewView final : public ResizableView {
 public:
  explicit WebViewView(EditorRefs refs) : ResizableView(refs.editor_size), refs_(std::move(refs)) {}
  WebViewView(const WebViewView&) = delete;
  WebViewView& operator=(const WebViewView&) = delete;
  ~WebViewView() { close(); }

  tresult PLUGIN_API isPlatformTypeSupported(FIDString type) override {
    return type != nullptr && std::string_view(type) == kPlatformTypeHWND ? kResultTrue : kResultFalse;
  }

  tresult PLUGIN_API attached(void* parent, FIDString type) override {
    lib("Editor::spawn() called");
    if (type == nullptr || std::string_view(type) != kPlatformTypeHWND || parent == nullptr) {
      lib("ERROR: Non-Win32 parent handle");
      return kResultFalse;
    }
    lib("Got Win32Hwnd: " + hex(parent));
    // Runs before parent_ is set, since close() clears it; it also ends a former attachment that
    // was not removed.
    close();
    // Set before the checks below, because show_panel attaches the panel to it.
    parent_ = static_cast<HWND>(parent);
    const auto entry = win32::webview_entry();
    if (!entry) return show_panel(entry.error());
    const auto runtime = win32::installed_runtime(entry.value());
    if (!runtime.installed) return show_panel(runtime.text);
    log_editor_kind_once("Editor: WebView2 web gorunumu (calisma ortami " + runtime.text +
                         "), eklentinin kendi penceresinde.");
    // The failure may be reported before this call returns or long after. The captured this stays
    // valid because close(), which the destructor also runs, releases the opening and so ends the
    // listening.
    opening_ = win32::open_webview(refs_, entry.value(), parent_, size(),
                                   [this](const std::string& why) { show_panel(why); });
    // Says that the build has begun; a later failure is covered by the panel.
    return kResultOk;
  }

  tresult PLUGIN_API removed() override {
    close();
    return kResultOk;
  }

  tresult PLUGIN_API onFocus(TBool state) override {
    if (state && opening_) opening_->focus();
    return kResultOk;
  }

  tresult PLUGIN_API setFrame(IPlugFrame*) override { return kResultOk; }

 private:
  // The browser panel in the host's window instead of the page, and the line saying why.
  tresult show_panel(const std::string& why) {
    lib("UYARI: WebView2 kullanilamiyor (" + why + "); editor tarayici paneline dustu.");
    // A second reason is logged, but the panel already there stays.
    if (panel_ != nullptr) return kResultOk;
    // The new panel comes with one reference, which close() gives back.
    panel_ = win32::make_panel_view(refs_);
    return panel_->attached(parent_, kPlatformTypeHWND);
  }

  void close() {
    // The opening goes first, so a late failure can no longer bring up a panel. The panel is told
    // of its removal while its reference is still held. Clearing the pointers lets close() run
    // again, as it does when the destructor follows removed().
    opening_.reset();
    if (panel_ != nullptr) {
      panel_->removed();
      panel_->release();
      panel_ = nullptr;
    }
    parent_ = nullptr;
  }

  void apply_size(instance::EditorSize size) override {
    // Both can be there after a failed build, and the hidden page's window then takes the size
    // too.
    if (opening_) opening_->resize(size);
    if (panel_ != nullptr) {
      ViewRect rect(0, 0, size.width, size.height);
      panel_->onSize(&rect);
    }
  }

  EditorRefs refs_;
  // The host's window, borrowed from attached() until close().
  HWND parent_ = nullptr;
  std::unique_ptr<win32::WebViewOpening> opening_;
  IPlugView* panel_ = nullptr;
};

}  // namespace

Steinberg::IPlugView* make_editor_view(EditorRefs refs) {
  return new WebViewView(std::move(refs));
}

}  // namespace varnik::editor
