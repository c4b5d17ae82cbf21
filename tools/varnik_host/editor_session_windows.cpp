// varnik-host's editor mode on Windows: each instance's editor in a top-level window of its own,
// the steps run on this thread between turns of its message loop, and clicks and keys sent as the
// system's own input events (SendInput), so that they reach whichever window is under the pointer
// or has the keyboard, as a user's would.

#include <windows.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/text16.hpp"
#include "platform/stop_request.hpp"
#include "varnik_host/editor_session.hpp"

namespace varnik::tools {
namespace {

using namespace Steinberg;
using Clock = std::chrono::steady_clock;

// RegisterClassExW and CreateWindowExW both take this name; an editor window can only be created
// once the class is registered under it.
constexpr wchar_t kWindowClass[] = L"VarnikHostEditor";
// How long each input step lets the window procedures run before the next step, so that a key
// reaches the window that the previous one moved the focus to.
constexpr auto kAfterInput = std::chrono::milliseconds(60);

// One Frame on run_editor_session's stack serves the views of all instances. Its lifetime is that
// function's and not a count of references, so addRef and release return a constant and never
// delete it. A view must therefore let go of it, by setFrame(nullptr), before the session returns.
class Frame final : public IPlugFrame {
 public:
  // Both accepted identifiers give the same pointer. No addRef is needed before handing it out,
  // since the count is fixed.
  tresult PLUGIN_API queryInterface(const TUID interface_id, void** obj) override {
    if (FUnknownPrivate::iidEqual(interface_id, IPlugFrame::iid) ||
        FUnknownPrivate::iidEqual(interface_id, FUnknown::iid)) {
      *obj = static_cast<IPlugFrame*>(this);
      return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
  }
  uint32 PLUGIN_API addRef() override { return 1; }
  uint32 PLUGIN_API release() override { return 1; }
  // Every resize request is refused, so the client area keeps the size it was created with and the
  // coordinates in a script's click steps keep their meaning.
  tresult PLUGIN_API resizeView(IPlugView*, ViewRect*) override { return kResultFalse; }
};

// One instance's editor window.
struct EditorWindow {
  HostedEffect* effect = nullptr;
  // Null while the editor is closed. Open and close both go by this field, and close drops the
  // reference held here.
  IPlugView* view = nullptr;
  HWND window = nullptr;
};

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  // DefWindowProcW would destroy the window here, leaving EditorWindow with a dead handle and the
  // view attached to nothing.
  if (message == WM_CLOSE) return 0;  // the steps close the editors
  return ::DefWindowProcW(window, message, w, l);
}

bool register_window_class() {
  WNDCLASSEXW c{};
  c.cbSize = sizeof c;
  c.lpfnWndProc = window_procedure;
  c.hInstance = ::GetModuleHandleW(nullptr);
  c.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // the arrow
  c.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  c.lpszClassName = kWindowClass;
  // A window class stays registered for the life of the process, so a second session finds it
  // there and goes on.
  return ::RegisterClassExW(&c) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

// Runs the message loop until `until` or a stop request (true then).
bool pump_until(Clock::time_point until) {
  // Each turn empties the queue before it looks at the stop request and the clock, so even a
  // deadline already past dispatches what is waiting.
  for (;;) {
    MSG m;
    // The null window handle takes messages for all windows of this thread, including child
    // windows that a plug-in creates on it.
    while (::PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&m);
      ::DispatchMessageW(&m);
    }
    if (platform::stop_requested()) return true;
    const auto now = Clock::now();
    if (now >= until) return false;
    // The wait ends early when input arrives and lasts at most 50 ms, so a stop request that posts
    // no message is still noticed soon. With 3 s left it waits 50 ms, with 20 ms left it waits 20.
    // Under 1 ms truncates to 0, and the loop spins until the deadline.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(std::min<long long>(left, 50)),
                                QS_ALLINPUT);
  }
}

// The client area's picture as a 24-bit BMP file, read back from the screen.
bool save_bmp(HWND window, const std::string& file) {
  RECT r;
  // A client rectangle starts at 0, 0, so right and bottom are its width and height. An empty area
  // is refused before any drawing object is made.
  if (!::GetClientRect(window, &r) || r.right <= 0 || r.bottom <= 0) return false;
  const int width = r.right, height = r.bottom;
  const HDC screen = ::GetDC(window);
  const HDC memory = ::CreateCompatibleDC(screen);
  const HBITMAP bitmap = ::CreateCompatibleBitmap(screen, width, height);
  // The bitmap that came with the memory context is kept so that it can be selected back; one
  // still selected into a context cannot be deleted.
  const HGDIOBJ old = ::SelectObject(memory, bitmap);
  ::BitBlt(memory, 0, 0, width, height, screen, 0, 0, SRCCOPY);
  BITMAPINFOHEADER info{};
  info.biSize = sizeof info;
  info.biWidth = width;
  info.biHeight = height;  // bottom-up, as BMP files are
  info.biPlanes = 1;
  info.biBitCount = 24;
  // BMP rows are padded to a multiple of four bytes. A width of 5 needs 15 bytes and takes 16; a
  // width of 1440 needs 4320 and takes no padding.
  const std::size_t row = (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
  std::vector<char> pixels(row * static_cast<std::size_t>(height));
  const int rows = ::GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), pixels.data(),
                               reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS);
  ::SelectObject(memory, old);
  ::DeleteObject(bitmap);
  ::DeleteDC(memory);
  ::ReleaseDC(window, screen);
  // Checked only after the handles are released, so that a failed read gives them back too.
  if (rows != height) return false;
  BITMAPFILEHEADER head{};
  head.bfType = 0x4D42;  // "BM"
  // The pixels follow the two headers directly, 14 + 40 = 54 bytes in, because a 24-bit picture
  // has no colour table.
  head.bfOffBits = sizeof head + sizeof info;
  head.bfSize = static_cast<DWORD>(head.bfOffBits + pixels.size());
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(&head), sizeof head);
  out.write(reinterpret_cast<const char*>(&info), sizeof info);
  out.write(pixels.data(), static_cast<std::streamsize>(pixels.size()));
  // A file that could not be opened leaves the stream failed through all the writes, and the flush
  // brings out errors in data still buffered, so this one test covers both.
  return static_cast<bool>(out.flush());
}

// Passing the whole list in one call keeps other input from slipping in between its events. A
// count lower than asked for means that some were not inserted.
bool send(std::vector<INPUT> inputs) {
  return ::SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT)) == inputs.size();
}

INPUT key_input(WORD virtual_key, bool up) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = virtual_key;
  in.ki.wScan = static_cast<WORD>(::MapVirtualKeyW(virtual_key, MAPVK_VK_TO_VSC));
  in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  return in;
}

// A left click at `x`, `y` in the window's client area: the pointer moved there, pressed and let go.
bool click(HWND window, int x, int y) {
  // The step's coordinates are relative to the client area, while the cursor and the absolute
  // mouse events use the screen.
  POINT at{x, y};
  ::ClientToScreen(window, &at);
  const int width = ::GetSystemMetrics(SM_CXSCREEN), height = ::GetSystemMetrics(SM_CYSCREEN);
  if (width <= 0 || height <= 0) return false;
  INPUT move{};
  move.type = INPUT_MOUSE;
  // 0..65535 across the screen, rounded up so that the system's scaling lands on the pixel.
  move.mi.dx = static_cast<LONG>((static_cast<long long>(at.x) * 65536 + width - 1) / width);
  // With a height of 1080 and y = 100 this gives 6069, which scales back to 100.01 and so to pixel
  // 100. Rounding down would give 6068, or 99.998, and pixel 99. The product is taken in 64 bits
  // because a LONG would overflow from 32768 up.
  move.mi.dy = static_cast<LONG>((static_cast<long long>(at.y) * 65536 + height - 1) / height);
  move.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  INPUT down{};
  down.type = INPUT_MOUSE;
  down.mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
  INPUT up = down;
  up.mi.dwFlags = MOUSEEVENTF_LEFTUP;
  ::SetCursorPos(at.x, at.y);
  // The button events carry no position and act wherever the pointer is, so the move has to come
  // first.
  return send({move, down, up});
}

// The virtual key for a key name, as X11 names keys (Tab, space, Return, ...) or a single letter
// or digit; 0 when unknown.
WORD virtual_key(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, WORD>, 17> kNames{{
      {"Tab", VK_TAB},
      {"space", VK_SPACE},
      {"Return", VK_RETURN},
      {"KP_Enter", VK_RETURN},
      {"Escape", VK_ESCAPE},
      {"BackSpace", VK_BACK},
      {"Delete", VK_DELETE},
      {"Left", VK_LEFT},
      {"Right", VK_RIGHT},
      {"Up", VK_UP},
      {"Down", VK_DOWN},
      {"Home", VK_HOME},
      {"End", VK_END},
      {"Prior", VK_PRIOR},
      {"Next", VK_NEXT},
      {"Shift_L", VK_SHIFT},
      {"Control_L", VK_CONTROL},
  }};
  for (const auto& [known, key] : kNames)
    if (name == known) return key;
  if (name.size() == 1) {
    const char c = name[0];
    // The virtual-key codes of letters and digits are their upper-case ASCII codes. "q" and "Q"
    // thus press the same key, with no Shift sent for either.
    if (c >= 'a' && c <= 'z') return static_cast<WORD>(c - 'a' + 'A');
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return static_cast<WORD>(c);
  }
  return 0;
}

// `text` typed as characters (the system makes them VK_PACKET key events).
bool type_text(const std::string& text) {
  // UTF-16 never needs more units than UTF-8 has bytes: a two-byte "é" is one unit, a four-byte
  // emoji two. The extra unit is for the terminator, at which the loop below stops.
  std::wstring wide(text.size() + 1, L'\0');
  common::to_utf16(text, wide.data(), wide.size());
  std::vector<INPUT> inputs;
  for (const wchar_t c : std::wstring_view(wide.c_str()))
    for (const bool up : {false, true}) {
      INPUT in{};
      in.type = INPUT_KEYBOARD;
      // With KEYEVENTF_UNICODE the scan code field holds a UTF-16 unit and the virtual key must
      // stay 0. A character outside the basic plane goes out as its two surrogates, one after the
      // other.
      in.ki.wScan = static_cast<WORD>(c);
      in.ki.dwFlags = KEYEVENTF_UNICODE | (up ? KEYEVENTF_KEYUP : 0);
      inputs.push_back(in);
    }
  return inputs.empty() || send(std::move(inputs));
}

}  // namespace

// Failures differ in weight. One in creating a view or its window returns 1 at once; a failed shot
// or an unknown key name makes the result 1 but lets the later steps run; a click, text or key
// press that could not be sent is only reported.
int run_editor_session(const std::vector<HostedEffect*>& effects, const std::vector<EditorStep>& steps,
                       bool load_gtk2) {
  if (load_gtk2) {
    std::fprintf(stderr, "varnik-host: --load-gtk2 is for X11 hosts only\n");
    return 1;
  }
  if (!register_window_class()) {
    std::fprintf(stderr, "varnik-host: cannot register the editor window class\n");
    return 1;
  }
  Frame frame;
  std::vector<EditorWindow> windows;
  for (auto* effect : effects)
    windows.push_back({effect, nullptr, nullptr});

  // Close detaches the view while its parent window still exists. Destroy takes the window away
  // first, so the plug-in gets removed() after its child windows are gone. A null view makes the
  // call do nothing, so repeated closes and the final sweep are harmless.
  const auto close = [](EditorWindow& w, bool destroy_first) {
    if (w.view == nullptr) return;
    if (destroy_first) ::DestroyWindow(w.window);
    w.view->removed();
    w.view->setFrame(nullptr);
    w.view->release();
    w.view = nullptr;
    if (!destroy_first) ::DestroyWindow(w.window);
    w.window = nullptr;
  };

  int status = 0;
  bool stopped = false;
  for (const EditorStep& step : steps) {
    if (stopped) break;
    using K = EditorStep::Kind;
    switch (step.kind) {
      case K::Open:
        for (std::size_t k = 0; k < windows.size(); ++k) {
          auto& w = windows[k];
          // An editor already open is left as it is, so a repeated open only brings back those
          // that were closed.
          if (w.view != nullptr) continue;
          w.view = w.effect->create_view();
          if (w.view == nullptr || w.view->isPlatformTypeSupported(kPlatformTypeHWND) != kResultTrue) {
            std::fprintf(stderr, "varnik-host: the plug-in offers no Windows editor\n");
            return 1;
          }
          // AdjustWindowRect widens this client rectangle by the borders and caption. Left and top
          // become negative, which is why the outer size is taken as differences.
          RECT r{0, 0, kEditorWindowWidth, kEditorWindowHeight};
          const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
          ::AdjustWindowRect(&r, style, FALSE);
          // Staggers the windows: instance 1 at 0, 0, instance 3 at 80, 80.
          const int at = static_cast<int>(k) * 40;
          const std::wstring title = L"varnik-host editor " + std::to_wstring(k + 1);
          w.window =
              ::CreateWindowExW(0, kWindowClass, title.c_str(), style, at, at, r.right - r.left,
                                r.bottom - r.top, nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
          if (w.window == nullptr) {
            std::fprintf(stderr, "varnik-host: cannot create the editor window\n");
            return 1;
          }
          ::ShowWindow(w.window, SW_SHOW);
          ::SetForegroundWindow(w.window);
          // Set before attached, so that the view already has its frame while it builds its
          // interface.
          w.view->setFrame(&frame);
          if (w.view->attached(w.window, kPlatformTypeHWND) != kResultOk)
            std::fprintf(stderr, "varnik-host: the editor refused its window\n");
        }
        break;
      case K::Close:
      case K::Destroy:
        for (auto& w : windows)
          close(w, step.kind == K::Destroy);
        break;
      case K::Wait:
        // Fractions of a second survive the conversion: 0.25 becomes 250000 microseconds.
        stopped =
            pump_until(Clock::now() + std::chrono::microseconds(static_cast<long long>(step.seconds * 1e6)));
        break;
      case K::Shot:
        for (std::size_t k = 0; k < windows.size(); ++k) {
          if (windows[k].window == nullptr) continue;
          std::string file = step.text;
          if (k > 0) {
            // "shot.bmp" becomes "shot-2.bmp" for instance 2; a name without a dot gets the number
            // at its end.
            const auto dot = file.rfind('.');
            file.insert(dot == std::string::npos ? file.size() : dot, "-" + std::to_string(k + 1));
          }
          if (!save_bmp(windows[k].window, file)) {
            std::fprintf(stderr, "varnik-host: cannot save %s\n", file.c_str());
            status = 1;
          }
        }
        break;
      case K::Click:
        if (windows.empty() || windows[0].window == nullptr) break;
        if (!click(windows[0].window, step.x, step.y))
          std::fprintf(stderr, "varnik-host: the click was not sent\n");
        stopped = pump_until(Clock::now() + kAfterInput);
        break;
      case K::Type:
        if (!type_text(step.text)) std::fprintf(stderr, "varnik-host: the text was not sent\n");
        stopped = pump_until(Clock::now() + kAfterInput);
        break;
      case K::Key: {
        const WORD key = virtual_key(step.text);
        if (key == 0) {
          std::fprintf(stderr, "varnik-host: no key named '%s' here\n", step.text.c_str());
          status = 1;
          break;
        }
        if (!send({key_input(key, false), key_input(key, true)}))
          std::fprintf(stderr, "varnik-host: the key was not sent\n");
        stopped = pump_until(Clock::now() + kAfterInput);
        break;
      }
      case K::Hide:
      case K::Show:
        for (auto& w : windows) {
          // The view is not told and stays attached, so Show brings back the same editor.
          if (w.window != nullptr) ShowWindow(w.window, step.kind == K::Hide ? SW_HIDE : SW_SHOW);
        }
        stopped = pump_until(Clock::now() + kAfterInput);
        break;
    }
  }
  if (stopped) std::fprintf(stderr, "varnik-host: asked to stop; the remaining editor steps are skipped\n");
  for (auto& w : windows)
    close(w, false);
  return status;
}

}  // namespace varnik::tools
