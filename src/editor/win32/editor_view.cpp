// The editor on Windows: a native panel of the editor's size in the host's window, with one line
// saying that the page opens in the browser and a button that opens it there.

#include "editor/editor_view.hpp"

#include <windows.h>

#include <atomic>
#include <string_view>

#include "editor/editor_kind.hpp"
#include "editor/resizable_view.hpp"
#include "editor/win32/browser_page.hpp"
#include "log/debug_log.hpp"
#include "pluginterfaces/gui/iplugview.h"

namespace varnik::editor {
namespace {

using namespace Steinberg;

constexpr wchar_t kPanelClass[] = L"VarnikBrowserPanel";
constexpr int kOpenButtonId = 1001;
constexpr int kFontPixels = 20;
constexpr int kLineHeight = 32;
constexpr int kButtonWidth = 320;
constexpr int kButtonHeight = 48;

constexpr wchar_t kPanelLine[] = L"Bu sürümde Varnik sayfası web tarayıcınızda açılır.";
constexpr wchar_t kOpenButtonLabel[] = L"Sayfayı tarayıcıda aç";

void lib(std::string_view line) {
  log::debug_log().lib(line);
}

// This module's instance handle, which owns the panel's window class.
HINSTANCE module_instance() {
  HMODULE module = nullptr;
  ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&module_instance), &module);
  return module;
}

LRESULT CALLBACK panel_procedure(HWND window, UINT message, WPARAM w, LPARAM l);

// Registered once per process; never unregistered, since the module may outlive any editor.
bool register_panel_class() {
  static const bool registered = [] {
    WNDCLASSEXW c{};
    c.cbSize = sizeof c;
    c.lpfnWndProc = panel_procedure;
    c.hInstance = module_instance();
    c.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // the arrow
    c.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    c.lpszClassName = kPanelClass;
    return ::RegisterClassExW(&c) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }();
  return registered;
}

// The system's message font at a size that reads well across the editor's width; made once per
// process and kept, as the module may outlive any editor.
HFONT panel_font() {
  static const HFONT font = [] {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    LOGFONTW face{};
    if (::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0))
      face = metrics.lfMessageFont;
    face.lfHeight = -kFontPixels;
    const HFONT made = ::CreateFontIndirectW(&face);
    return made != nullptr ? made : static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
  }();
  return font;
}

class PanelEditor final : public ResizableView {
 public:
  explicit PanelEditor(EditorRefs refs) : ResizableView(refs.editor_size), refs_(std::move(refs)) {}
  PanelEditor(const PanelEditor&) = delete;
  PanelEditor& operator=(const PanelEditor&) = delete;
  ~PanelEditor() { destroy_panel(); }

  tresult PLUGIN_API queryInterface(const TUID interface_id, void** obj) override {
    if (FUnknownPrivate::iidEqual(interface_id, IPlugView::iid) ||
        FUnknownPrivate::iidEqual(interface_id, FUnknown::iid)) {
      *obj = static_cast<IPlugView*>(this);
      addRef();
      return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
  }
  uint32 PLUGIN_API addRef() override { return ++count_; }
  uint32 PLUGIN_API release() override {
    const uint32 left = --count_;
    if (left == 0) delete this;
    return left;
  }

  tresult PLUGIN_API isPlatformTypeSupported(FIDString type) override {
    return type != nullptr && std::string_view(type) == kPlatformTypeHWND ? kResultTrue : kResultFalse;
  }

  tresult PLUGIN_API attached(void* parent, FIDString type) override {
    if (type == nullptr || std::string_view(type) != kPlatformTypeHWND || parent == nullptr) {
      lib("ERROR: Non-HWND parent handle");
      return kResultFalse;
    }
    log_editor_kind_once(
        "Editor: yerel panel (bu surumde web gorunumu yok); sayfa tarayicida, eklentinin kendi sayfa "
        "sunucusundan acilir.");
    destroy_panel();
    if (!register_panel_class()) {
      lib("ERROR: editor panel class could not be registered");
      return kResultFalse;
    }
    panel_ =
        ::CreateWindowExW(0, kPanelClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, size().width,
                          size().height, static_cast<HWND>(parent), nullptr, module_instance(), this);
    if (panel_ == nullptr) {
      lib("ERROR: editor panel could not be created");
      return kResultFalse;
    }
    return kResultOk;
  }

  tresult PLUGIN_API removed() override {
    destroy_panel();
    return kResultOk;
  }

  tresult PLUGIN_API setFrame(IPlugFrame*) override { return kResultOk; }

  // The panel's children, laid out in the middle of the panel.
  void build_children(HWND panel) {
    const HFONT font = panel_font();
    const int middle = kEditorHeight / 2;
    const HWND line = ::CreateWindowExW(0, L"STATIC", kPanelLine, WS_CHILD | WS_VISIBLE | SS_CENTER, 0,
                                        middle - kLineHeight - 16, kEditorWidth, kLineHeight, panel, nullptr,
                                        module_instance(), nullptr);
    const HWND button = ::CreateWindowExW(
        0, L"BUTTON", kOpenButtonLabel, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON,
        (kEditorWidth - kButtonWidth) / 2, middle, kButtonWidth, kButtonHeight, panel,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(kOpenButtonId)), module_instance(), nullptr);
    for (const HWND child : {line, button})
      if (child != nullptr) ::SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  }

  void on_open_clicked() { win32::open_page_in_browser(refs_); }

 private:
  void apply_size(instance::EditorSize size) override {
    if (panel_ != nullptr) ::MoveWindow(panel_, 0, 0, size.width, size.height, TRUE);
  }

  void destroy_panel() {
    if (panel_ == nullptr) return;
    ::SetWindowLongPtrW(panel_, GWLP_USERDATA, 0);
    ::DestroyWindow(panel_);
    panel_ = nullptr;
  }

  EditorRefs refs_;
  HWND panel_ = nullptr;
  std::atomic<uint32> count_{1};
};

LRESULT CALLBACK panel_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(l);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* editor = reinterpret_cast<PanelEditor*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (message == WM_CREATE && editor != nullptr) {
    editor->build_children(window);
    return 0;
  }
  if (message == WM_COMMAND && LOWORD(w) == kOpenButtonId && HIWORD(w) == BN_CLICKED) {
    if (editor != nullptr) editor->on_open_clicked();
    return 0;
  }
  return ::DefWindowProcW(window, message, w, l);
}

}  // namespace

Steinberg::IPlugView* make_editor_view(EditorRefs refs) {
  return new PanelEditor(std::move(refs));
}

}  // namespace varnik::editor
