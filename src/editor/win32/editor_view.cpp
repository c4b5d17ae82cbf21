// The editor's fallback on Windows, where no WebView2 runtime can show the page: a native panel in
// the host's window, with one line saying why the page opens in the browser and a button that
// opens it there; once pressed, the page's address as selectable text with a button that copies
// it, and a line saying what came of it. Its children are laid out in the middle of whatever size
// the panel has, and are reached with Tab, pressed with space or Return, as in a dialog; keys reach
// them only while one of them has the focus.

#include "editor/win32/panel_view.hpp"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "editor/editor_kind.hpp"
#include "editor/resizable_view.hpp"
#include "editor/win32/browser_page.hpp"
#include "editor/win32/panel_text.hpp"
#include "log/debug_log.hpp"
#include "pluginterfaces/gui/iplugview.h"

namespace varnik::editor {
namespace {

using namespace Steinberg;
using win32::PanelText;

constexpr wchar_t kPanelClass[] = L"VarnikBrowserPanel";
constexpr int kOpenButtonId = 1001;
constexpr int kCopyButtonId = 1002;
constexpr int kAddressId = 1003;
constexpr int kFontPixels = 20;
// The column of children, top to bottom: the line, the open button, the outcome, the address with
// the copy button beside it.
constexpr int kMargin = 24;
constexpr int kLineHeight = 32;
constexpr int kButtonWidth = 320;
constexpr int kButtonHeight = 48;
constexpr int kAddressHeight = 36;
constexpr int kCopyWidth = 160;
constexpr int kMaxAddressWidth = 760;
constexpr int kGap = 16;
constexpr int kRowGap = 8;
constexpr int kColumnHeight =
    kLineHeight + kGap + kButtonHeight + 2 * kGap + kLineHeight + kRowGap + kAddressHeight;

void lib(std::string_view line) {
  log::debug_log().lib(line);
}

std::wstring wide(const std::string& ascii) {
  return std::wstring(ascii.begin(), ascii.end());  // addresses are ASCII
}

// This module's instance handle, which owns the panel's window class.
HINSTANCE module_instance() {
  HMODULE module = nullptr;
  ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&module_instance), &module);
  return module;
}

LRESULT CALLBACK panel_procedure(HWND window, UINT message, WPARAM w, LPARAM l);
LRESULT CALLBACK child_procedure(HWND child, UINT message, WPARAM w, LPARAM l);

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

// Puts `text` on the clipboard as Unicode text, on behalf of `owner`.
bool copy_to_clipboard(HWND owner, const std::wstring& text) {
  if (!::OpenClipboard(owner)) return false;
  bool copied = false;
  if (::EmptyClipboard()) {
    const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    if (const HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, bytes)) {
      if (void* at = ::GlobalLock(memory)) {
        std::memcpy(at, text.c_str(), bytes);
        ::GlobalUnlock(memory);
        copied = ::SetClipboardData(CF_UNICODETEXT, memory) != nullptr;  // the clipboard owns it now
      }
      if (!copied) ::GlobalFree(memory);
    }
  }
  ::CloseClipboard();
  return copied;
}

class PanelEditor final : public ResizableView {
 public:
  explicit PanelEditor(EditorRefs refs) : ResizableView(refs.editor_size), refs_(std::move(refs)) {}
  PanelEditor(const PanelEditor&) = delete;
  PanelEditor& operator=(const PanelEditor&) = delete;
  ~PanelEditor() { destroy_panel(); }

  tresult PLUGIN_API isPlatformTypeSupported(FIDString type) override {
    return type != nullptr && std::string_view(type) == kPlatformTypeHWND ? kResultTrue : kResultFalse;
  }

  tresult PLUGIN_API attached(void* parent, FIDString type) override {
    if (type == nullptr || std::string_view(type) != kPlatformTypeHWND || parent == nullptr) {
      lib("ERROR: Non-HWND parent handle");
      return kResultFalse;
    }
    log_editor_kind_once(
        "Editor: yerel panel (WebView2 yok); sayfa tarayicida, eklentinin kendi sayfa sunucusundan acilir.");
    destroy_panel();
    if (!register_panel_class()) {
      lib("ERROR: editor panel class could not be registered");
      return kResultFalse;
    }
    language_ = win32::system_language();
    // A control parent: a host that runs its window's keys through the dialog manager tabs into
    // the panel's buttons as into its own.
    panel_ = ::CreateWindowExW(WS_EX_CONTROLPARENT, kPanelClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN,
                               0, 0, size().width, size().height, static_cast<HWND>(parent), nullptr,
                               module_instance(), this);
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

  // The panel's children; the address row stays hidden until the button was pressed.
  void build_children(HWND panel) {
    const auto text = [&](PanelText t) { return win32::panel_text(t, language_); };
    const auto make = [&](DWORD ex_style, const wchar_t* kind, const wchar_t* label, DWORD style, int id) {
      const HWND child =
          ::CreateWindowExW(ex_style, kind, label, WS_CHILD | style, 0, 0, 0, 0, panel,
                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), module_instance(), nullptr);
      if (child == nullptr) return child;
      ::SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(panel_font()), FALSE);
      // Tab and Return reach the panel's own handling first (see child_procedure).
      ::SetWindowLongPtrW(child, GWLP_USERDATA, ::GetWindowLongPtrW(child, GWLP_WNDPROC));
      ::SetWindowLongPtrW(child, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&child_procedure));
      return child;
    };
    line_ = make(0, L"STATIC", text(PanelText::Line), WS_VISIBLE | SS_CENTER, 0);
    open_ = make(0, L"BUTTON", text(PanelText::OpenButton), WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON,
                 kOpenButtonId);
    outcome_ = make(0, L"STATIC", L"", SS_CENTER, 0);
    address_ = make(WS_EX_CLIENTEDGE, L"EDIT", L"", WS_TABSTOP | ES_READONLY | ES_AUTOHSCROLL, kAddressId);
    copy_ = make(0, L"BUTTON", text(PanelText::CopyButton), WS_TABSTOP | BS_PUSHBUTTON, kCopyButtonId);
  }

  // Places the children in the middle of a `width` × `height` panel.
  void lay_out(int width, int height) const {
    const int top = std::max(0, (height - kColumnHeight) / 2);
    const int inner = std::max(0, width - 2 * kMargin);
    const int row = std::min(inner, kMaxAddressWidth + kRowGap + kCopyWidth);
    const int row_left = (width - row) / 2;
    const int address_width = std::max(0, row - kRowGap - kCopyWidth);
    const int button_top = top + kLineHeight + kGap;
    const int outcome_top = button_top + kButtonHeight + 2 * kGap;
    const int address_top = outcome_top + kLineHeight + kRowGap;
    const auto place = [](HWND child, int x, int y, int w, int h) {
      if (child != nullptr) ::MoveWindow(child, x, y, w, h, TRUE);
    };
    place(line_, kMargin, top, inner, kLineHeight);
    place(open_, (width - kButtonWidth) / 2, button_top, kButtonWidth, kButtonHeight);
    place(outcome_, kMargin, outcome_top, inner, kLineHeight);
    place(address_, row_left, address_top, address_width, kAddressHeight);
    place(copy_, row_left + address_width + kRowGap, address_top - (kButtonHeight - kAddressHeight) / 2,
          kCopyWidth, kButtonHeight);
  }

  void on_open_clicked() {
    const win32::PageOpening opening = win32::open_page_in_browser(refs_);
    using Outcome = win32::PageOpening::Outcome;
    const PanelText said = opening.outcome == Outcome::BrowserStarted  ? PanelText::BrowserStarted
                           : opening.outcome == Outcome::BrowserFailed ? PanelText::BrowserFailed
                                                                       : PanelText::ServerFailed;
    ::SetWindowTextW(outcome_, win32::panel_text(said, language_));
    ::ShowWindow(outcome_, SW_SHOWNA);
    const bool has_address = !opening.address.empty();
    address_text_ = wide(opening.address);
    ::SetWindowTextW(address_, address_text_.c_str());
    ::SetWindowTextW(copy_, win32::panel_text(PanelText::CopyButton, language_));
    for (const HWND child : {address_, copy_})
      ::ShowWindow(child, has_address ? SW_SHOWNA : SW_HIDE);
  }

  void on_copy_clicked() {
    const bool copied = copy_to_clipboard(panel_, address_text_);
    if (copied) {
      ::SetWindowTextW(copy_, win32::panel_text(PanelText::Copied, language_));
      lib("Sayfanin adresi panoya kopyalandi.");
    } else {
      ::SetWindowTextW(outcome_, win32::panel_text(PanelText::CopyFailed, language_));
      lib("UYARI: sayfanin adresi panoya kopyalanamadi.");
    }
  }

  // Where the keyboard goes when the panel itself is given the focus (a click on its background,
  // or the host focusing the view): back to the child that had it, else the open button.
  void focus_child() const {
    const HWND target = last_focus_ != nullptr && ::IsWindowVisible(last_focus_) ? last_focus_ : open_;
    if (target != nullptr) ::SetFocus(target);
  }
  void remember_focus(HWND child) { last_focus_ = child; }

  // Tab and Shift+Tab: the next (previous) child that takes the focus, round the panel.
  void move_focus(HWND from, bool backwards) const {
    const HWND next = ::GetNextDlgTabItem(panel_, from, backwards ? TRUE : FALSE);
    if (next == nullptr || next == from) return;
    ::SetFocus(next);
    if (next == address_) ::SendMessageW(address_, EM_SETSEL, 0, -1);
    // Keyboard use: the focused child shows it.
    ::SendMessageW(panel_, WM_UPDATEUISTATE, MAKEWPARAM(UIS_CLEAR, UISF_HIDEFOCUS), 0);
  }

 private:
  void apply_size(instance::EditorSize size) override {
    if (panel_ != nullptr)
      ::SetWindowPos(panel_, nullptr, 0, 0, size.width, size.height,
                     SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
  }

  void destroy_panel() {
    if (panel_ == nullptr) return;
    ::SetWindowLongPtrW(panel_, GWLP_USERDATA, 0);
    ::DestroyWindow(panel_);
    panel_ = line_ = open_ = outcome_ = address_ = copy_ = last_focus_ = nullptr;
  }

  EditorRefs refs_;
  win32::Language language_ = win32::Language::English;
  HWND panel_ = nullptr;
  HWND line_ = nullptr, open_ = nullptr, outcome_ = nullptr, address_ = nullptr, copy_ = nullptr;
  HWND last_focus_ = nullptr;
  std::wstring address_text_;
};

PanelEditor* editor_of_panel(HWND panel) {
  return reinterpret_cast<PanelEditor*>(::GetWindowLongPtrW(panel, GWLP_USERDATA));
}

LRESULT CALLBACK panel_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(l);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  PanelEditor* editor = editor_of_panel(window);
  if (editor == nullptr) return ::DefWindowProcW(window, message, w, l);
  switch (message) {
    case WM_CREATE:
      editor->build_children(window);
      return 0;
    case WM_SIZE:
      editor->lay_out(LOWORD(l), HIWORD(l));
      return 0;
    case WM_LBUTTONDOWN:
      ::SetFocus(window);
      return 0;
    case WM_SETFOCUS:
      editor->focus_child();
      return 0;
    case WM_COMMAND:
      if (HIWORD(w) != BN_CLICKED) break;
      if (LOWORD(w) == kOpenButtonId) editor->on_open_clicked();
      if (LOWORD(w) == kCopyButtonId) editor->on_copy_clicked();
      return 0;
    default:
      break;
  }
  return ::DefWindowProcW(window, message, w, l);
}

// Every child's procedure before its own (kept in its user data): the keys a dialog would handle,
// which a host's message loop hands to the focused child as they are.
LRESULT CALLBACK child_procedure(HWND child, UINT message, WPARAM w, LPARAM l) {
  const auto own = reinterpret_cast<WNDPROC>(::GetWindowLongPtrW(child, GWLP_USERDATA));
  PanelEditor* editor = editor_of_panel(::GetParent(child));
  if (editor != nullptr) {
    switch (message) {
      case WM_SETFOCUS:
        editor->remember_focus(child);
        break;
      case WM_KEYDOWN:
        if (w == VK_TAB) {
          editor->move_focus(child, (::GetKeyState(VK_SHIFT) & 0x8000) != 0);
          return 0;
        }
        if (w == VK_RETURN) {
          const int id = ::GetDlgCtrlID(child);
          if (id == kOpenButtonId || id == kCopyButtonId)
            ::SendMessageW(::GetParent(child), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                           reinterpret_cast<LPARAM>(child));
          return 0;
        }
        break;
      case WM_CHAR:
        if (w == L'\t' || w == L'\r') return 0;  // handled as keys above
        break;
      default:
        break;
    }
  }
  return ::CallWindowProcW(own, child, message, w, l);
}

}  // namespace

}  // namespace varnik::editor

namespace varnik::editor::win32 {

Steinberg::IPlugView* make_panel_view(EditorRefs refs) {
  return new PanelEditor(std::move(refs));
}

}  // namespace varnik::editor::win32
