#include "editor/editor_view.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "editor/win32/panel_text.hpp"
#include "platform/child_process.hpp"
#include "pluginterfaces/gui/iplugview.h"
#include "support/opener_standin.hpp"
#include "support/process_log.hpp"
#include "support/scoped_env.hpp"

namespace varnik::editor {
namespace {

namespace http = boost::beast::http;
using win32::Language;
using win32::PanelText;

const wchar_t* text_for(PanelText t) {
  return win32::panel_text(t, win32::system_language());
}

// A top-level window of the kind a host gives the view, shown on the (virtual) screen.
class HostWindow {
 public:
  HostWindow() {
    WNDCLASSW c{};
    c.lpfnWndProc = ::DefWindowProcW;
    c.hInstance = ::GetModuleHandleW(nullptr);
    c.lpszClassName = L"VarnikTestHost";
    ::RegisterClassW(&c);
    RECT r{0, 0, kEditorWidth, kEditorHeight};
    ::AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE);
    window_ = ::CreateWindowW(L"VarnikTestHost", L"host", WS_OVERLAPPEDWINDOW, 0, 0, r.right - r.left,
                              r.bottom - r.top, nullptr, nullptr, c.hInstance, nullptr);
    if (window_ != nullptr) ::ShowWindow(window_, SW_SHOW);
  }
  ~HostWindow() {
    if (window_ != nullptr) ::DestroyWindow(window_);
  }
  HWND get() const { return window_; }

 private:
  HWND window_ = nullptr;
};

void pump_messages() {
  MSG m;
  while (::PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    ::TranslateMessage(&m);
    ::DispatchMessageW(&m);
  }
}

std::wstring window_text(HWND w) {
  std::wstring text(256, L'\0');
  text.resize(static_cast<std::size_t>(::GetWindowTextW(w, text.data(), 256)));
  return text;
}

// The window's picture as a 24-bit BMP file, for a person to look at.
void save_bmp(HWND w, const std::filesystem::path& file) {
  RECT r;
  ::GetClientRect(w, &r);
  const int width = r.right, height = r.bottom;
  const HDC screen = ::GetDC(w);
  const HDC memory = ::CreateCompatibleDC(screen);
  const HBITMAP bitmap = ::CreateCompatibleBitmap(screen, width, height);
  const HGDIOBJ old = ::SelectObject(memory, bitmap);
  ::BitBlt(memory, 0, 0, width, height, screen, 0, 0, SRCCOPY);
  BITMAPINFOHEADER info{};
  info.biSize = sizeof info;
  info.biWidth = width;
  info.biHeight = height;
  info.biPlanes = 1;
  info.biBitCount = 24;
  const std::size_t row = (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
  std::vector<char> pixels(row * static_cast<std::size_t>(height));
  ::GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), pixels.data(),
              reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS);
  ::SelectObject(memory, old);
  ::DeleteObject(bitmap);
  ::DeleteDC(memory);
  ::ReleaseDC(w, screen);
  BITMAPFILEHEADER head{};
  head.bfType = 0x4D42;  // "BM"
  head.bfOffBits = sizeof head + sizeof info;
  head.bfSize = static_cast<DWORD>(head.bfOffBits + pixels.size());
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(&head), sizeof head);
  out.write(reinterpret_cast<const char*>(&info), sizeof info);
  out.write(pixels.data(), static_cast<std::streamsize>(pixels.size()));
}

// GET `target` from 127.0.0.1:`port` with a loopback Host: the status and the body; 0 when nothing
// answers.
std::pair<unsigned, std::string> get(std::uint16_t port, const std::string& target) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect({boost::asio::ip::address_v4::loopback(), port}, ec);
  if (ec) return {0, ""};
  http::request<http::empty_body> request(http::verb::get, target, 11);
  request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  http::write(socket, request, ec);
  boost::beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(socket, buffer, response, ec);
  if (ec) return {0, ""};
  return {response.result_int(), response.body()};
}

TEST(PanelEditor, ItsButtonStartsThePageServerAndOpensThePageInTheBrowser) {
  test::LogMark log;
  const auto token = std::make_shared<instance::ControlToken>();
  token->set("abcdefghijklmnopqrstuvwxyzABCDEFGHIJ-_01234");
  EditorRefs refs{nullptr,
                  instance::make_control_port(),
                  token,
                  std::make_shared<instance::EditorSlot>(),
                  std::make_shared<std::atomic<std::uint16_t>>(0),
                  std::make_shared<instance::EditorSizeCell>(),
                  {}};
  refs.control_port->store(47123);
  test::OpenerStandIn opener;
  HostWindow host;
  ASSERT_NE(host.get(), nullptr) << "no window: is there a display?";

  Steinberg::IPlugView* view = make_editor_view(refs);
  EXPECT_EQ(view->isPlatformTypeSupported(Steinberg::kPlatformTypeHWND), Steinberg::kResultTrue);
  EXPECT_EQ(view->isPlatformTypeSupported(Steinberg::kPlatformTypeX11EmbedWindowID), Steinberg::kResultFalse);
  Steinberg::ViewRect size;
  ASSERT_EQ(view->getSize(&size), Steinberg::kResultOk);
  EXPECT_EQ(size.getWidth(), kEditorWidth);
  EXPECT_EQ(size.getHeight(), kEditorHeight);
  ASSERT_EQ(view->attached(host.get(), Steinberg::kPlatformTypeHWND), Steinberg::kResultOk);
  pump_messages();

  const HWND panel = ::FindWindowExW(host.get(), nullptr, L"VarnikBrowserPanel", nullptr);
  ASSERT_NE(panel, nullptr);
  const HWND button = ::FindWindowExW(panel, nullptr, L"Button", nullptr);
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(window_text(button), text_for(PanelText::OpenButton));
  const HWND line = ::FindWindowExW(panel, nullptr, L"Static", nullptr);
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(window_text(line), text_for(PanelText::Line));
  ::UpdateWindow(host.get());
  pump_messages();
  save_bmp(host.get(), std::filesystem::current_path() / "editor-panel.bmp");

  // Nothing runs until the button is pressed.
  EXPECT_EQ(refs.page_server_port->load(), 0);
  ::SendMessageW(button, BM_CLICK, 0, 0);
  const std::uint16_t port = refs.page_server_port->load();
  ASSERT_NE(port, 0);
  // The page's address: the server's own under its random prefix, which nothing else serves.
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);
  const auto opened = opener.arguments();
  ASSERT_TRUE(opened && opened->size() == 1u);
  const std::string address = (*opened)[0];
  ASSERT_TRUE(address.starts_with(origin + "/")) << address;
  const std::string prefix = address.substr(origin.size());
  EXPECT_EQ(prefix.size(), 24u) << prefix;
  EXPECT_EQ(get(port, "/").first, 404u);
  // The panel says what happened and shows the address it opened; the log says the same.
  const HWND outcome = ::FindWindowExW(panel, line, L"Static", nullptr);
  ASSERT_NE(outcome, nullptr);
  EXPECT_EQ(window_text(outcome), text_for(PanelText::BrowserStarted));
  const HWND address_box = ::FindWindowExW(panel, nullptr, L"Edit", nullptr);
  ASSERT_NE(address_box, nullptr);
  EXPECT_TRUE(::IsWindowVisible(address_box));
  EXPECT_EQ(window_text(address_box), std::wstring(address.begin(), address.end()));
  EXPECT_EQ(log.count("Sayfa icin tarayici baslatildi: " + address), 1u);

  // The page carries this instance's control port and token; the server lives with the instance,
  // not with the view.
  const auto [status, body] = get(port, prefix);
  EXPECT_EQ(status, 200u);
  EXPECT_NE(body.find("47123"), std::string::npos);
  EXPECT_NE(body.find(token->get()), std::string::npos);
  EXPECT_EQ(view->removed(), Steinberg::kResultOk);
  view->release();
  EXPECT_EQ(get(port, prefix).first, 200u);

  // A second view finds the same server; the kind of editor is said once only.
  Steinberg::IPlugView* again = make_editor_view(refs);
  ASSERT_EQ(again->attached(host.get(), Steinberg::kPlatformTypeHWND), Steinberg::kResultOk);
  const HWND panel2 = ::FindWindowExW(host.get(), nullptr, L"VarnikBrowserPanel", nullptr);
  ::SendMessageW(::FindWindowExW(panel2, nullptr, L"Button", nullptr), BM_CLICK, 0, 0);
  EXPECT_EQ(refs.page_server_port->load(), port);
  again->removed();
  again->release();
  EXPECT_EQ(log.count("Editor: yerel panel"), 1u);
  // With the real loader beside the program and no WebView2 runtime (Wine has none), each open says
  // why it shows the panel.
  EXPECT_EQ(log.count("UYARI: WebView2 kullanilamiyor (no WebView2 runtime ("), 2u);

  // The instance goes: the server stops and its origin is no longer accepted.
  refs.editor_slot->editor.reset();
  EXPECT_EQ(refs.page_server_port->load(), 0);
  EXPECT_EQ(get(port, "/").first, 0u);
}

// A view in the test's host window with the opener standing in, and its panel's children.
class AttachedPanel {
 public:
  AttachedPanel() {
    refs_.control_port->store(47123);
    view_ = make_editor_view(refs_);
    attached_ = host_.get() != nullptr &&
                view_->attached(host_.get(), Steinberg::kPlatformTypeHWND) == Steinberg::kResultOk;
    pump_messages();
    panel_ = ::FindWindowExW(host_.get(), nullptr, L"VarnikBrowserPanel", nullptr);
  }
  ~AttachedPanel() {
    view_->removed();
    view_->release();
  }
  bool ok() const { return attached_ && panel_ != nullptr; }
  Steinberg::IPlugView* view() const { return view_; }
  HWND panel() const { return panel_; }
  // The panel's children in the order they were made: the line, the open button, the outcome,
  // the address and the copy button.
  std::vector<HWND> children() const {
    std::vector<HWND> out;
    for (HWND c = ::GetWindow(panel_, GW_CHILD); c != nullptr; c = ::GetWindow(c, GW_HWNDNEXT))
      out.push_back(c);
    return out;
  }
  void click_open() {
    ::SendMessageW(::FindWindowExW(panel_, nullptr, L"Button", nullptr), BM_CLICK, 0, 0);
    pump_messages();
  }

 private:
  EditorRefs refs_{nullptr,
                   instance::make_control_port(),
                   std::make_shared<instance::ControlToken>(),
                   std::make_shared<instance::EditorSlot>(),
                   std::make_shared<std::atomic<std::uint16_t>>(0),
                   std::make_shared<instance::EditorSizeCell>(),
                   {}};
  HostWindow host_;
  Steinberg::IPlugView* view_ = nullptr;
  bool attached_ = false;
  HWND panel_ = nullptr;
};

TEST(PanelEditor, ABrowserThatCannotStartIsSaidPlainlyAndTheAddressStillShown) {
  test::LogMark log;
  test::ScopedEnv env;
  env.set(platform::kUrlOpenerVariable, (std::filesystem::current_path() / "no-such-opener.exe").string());
  AttachedPanel p;
  ASSERT_TRUE(p.ok());
  p.click_open();
  const auto children = p.children();
  ASSERT_EQ(children.size(), 5u);
  EXPECT_EQ(window_text(children[2]), text_for(PanelText::BrowserFailed));
  const std::wstring shown = window_text(children[3]);
  EXPECT_TRUE(shown.starts_with(L"http://127.0.0.1:")) << std::string(shown.begin(), shown.end());
  EXPECT_TRUE(::IsWindowVisible(children[3]) && ::IsWindowVisible(children[4]));
  EXPECT_EQ(log.count("UYARI: tarayici baslatilamadi ("), 1u);
  EXPECT_EQ(log.count("Sayfa icin tarayici baslatildi"), 0u);
  EXPECT_EQ(log.count("aciliyor"), 0u);
}

// The panel's column of children sits in the middle of any size the editor may have, each child
// whole inside it and none over another.
TEST(PanelEditor, LaysOutItsChildrenInTheMiddleOfItsCurrentSize) {
  test::OpenerStandIn opener;
  AttachedPanel p;
  ASSERT_TRUE(p.ok());
  p.click_open();  // the address row shows too
  struct Case {
    int width, height;
  };
  for (const Case c : {Case{800, 560}, Case{1440, 900}, Case{1024, 700}, Case{1366, 640}}) {
    Steinberg::ViewRect size(0, 0, c.width, c.height);
    ASSERT_EQ(p.view()->onSize(&size), Steinberg::kResultOk);
    pump_messages();
    RECT client;
    ::GetClientRect(p.panel(), &client);
    EXPECT_EQ(client.right, c.width);
    EXPECT_EQ(client.bottom, c.height);
    const auto children = p.children();
    ASSERT_EQ(children.size(), 5u);
    std::vector<RECT> rects;
    for (const HWND child : children) {
      RECT r;
      ::GetWindowRect(child, &r);
      ::MapWindowPoints(HWND_DESKTOP, p.panel(), reinterpret_cast<POINT*>(&r), 2);
      EXPECT_TRUE(::IsWindowVisible(child));
      EXPECT_GT(r.right - r.left, 0);
      EXPECT_TRUE(r.left >= 0 && r.top >= 0 && r.right <= c.width && r.bottom <= c.height)
          << c.width << "x" << c.height << ": " << r.left << "," << r.top << "-" << r.right << ","
          << r.bottom;
      for (const RECT& other : rects) {
        RECT both;
        EXPECT_FALSE(::IntersectRect(&both, &r, &other)) << c.width << "x" << c.height;
      }
      rects.push_back(r);
    }
    const RECT& button = rects[1];
    EXPECT_LE(std::abs((button.left + button.right) - c.width), 1) << c.width;
    const int column_middle = rects.front().top + rects.back().bottom;
    EXPECT_LE(std::abs(column_middle - c.height), 24) << c.height;  // within the copy button's overhang
  }
}

TEST(PanelText, FollowsTheUserInterfaceLanguage) {
  struct Case {
    std::uint16_t language_id;
    Language expected;
  };
  const Case cases[] = {
      {0x041F, Language::Turkish},  // Turkish (Türkiye)
      {0x001F, Language::Turkish},  // Turkish, no region
      {0x081F, Language::Turkish},  // a Turkish sub-language Windows may add
      {0x0409, Language::English},  // English (United States)
      {0x0809, Language::English},  // English (United Kingdom)
      {0x0407, Language::English},  // German
      {0x042C, Language::English},  // Azerbaijani (Latin), close to Turkish but not it
      {0x0000, Language::English},  // neutral
  };
  for (const Case& c : cases)
    EXPECT_EQ(win32::language_for(c.language_id), c.expected) << std::hex << c.language_id;
}

TEST(PanelText, EveryTextIsThereInBothLanguages) {
  for (int t = 0; t < static_cast<int>(PanelText::kCount); ++t) {
    const std::wstring turkish = win32::panel_text(static_cast<PanelText>(t), Language::Turkish);
    const std::wstring english = win32::panel_text(static_cast<PanelText>(t), Language::English);
    EXPECT_FALSE(turkish.empty()) << t;
    EXPECT_FALSE(english.empty()) << t;
    EXPECT_NE(turkish, english) << t;
  }
  EXPECT_EQ(std::wstring(win32::panel_text(PanelText::OpenButton, Language::Turkish)),
            L"Sayfayı tarayıcıda aç");
  EXPECT_EQ(std::wstring(win32::panel_text(PanelText::CopyButton, Language::English)), L"Copy");
}

// --- The panel in varnik-host's editor window, driven with the system's own input events ---

bool wait_until(const std::function<bool()>& done, std::chrono::seconds patience) {
  const auto until = std::chrono::steady_clock::now() + patience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

// Another process's window's text.
std::wstring text_of(HWND w) {
  wchar_t text[512] = {};
  DWORD_PTR copied = 0;
  if (w == nullptr || !::SendMessageTimeoutW(w, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text),
                                             SMTO_ABORTIFHUNG, 2000, &copied))
    return {};
  return text;
}

std::wstring clipboard_text() {
  std::wstring text;
  if (!::OpenClipboard(nullptr)) return text;
  if (const HANDLE data = ::GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* at = static_cast<const wchar_t*>(::GlobalLock(data))) {
      text = at;
      ::GlobalUnlock(data);
    }
  }
  ::CloseClipboard();
  return text;
}

void set_clipboard_text(const std::wstring& text) {
  ASSERT_TRUE(::OpenClipboard(nullptr));
  ::EmptyClipboard();
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  const HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, bytes);
  std::memcpy(::GlobalLock(memory), text.c_str(), bytes);
  ::GlobalUnlock(memory);
  ::SetClipboardData(CF_UNICODETEXT, memory);
  ::CloseClipboard();
}

// Where the open button's middle is in a fresh editor of the default size, in the editor's own
// coordinates (which varnik-host's clicks use).
POINT open_button_middle() {
  AttachedPanel p;
  const HWND button = ::FindWindowExW(p.panel(), nullptr, L"Button", nullptr);
  RECT r{};
  ::GetWindowRect(button, &r);
  ::MapWindowPoints(HWND_DESKTOP, p.panel(), reinterpret_cast<POINT*>(&r), 2);
  return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// varnik-host with the plug-in, running `steps` in its editor window, its log and console in a
// folder of the test's own.
class HostWithEditor {
 public:
  explicit HostWithEditor(const std::string& steps,
                          std::vector<std::pair<std::string, std::string>> env = {}) {
    platform::ChildProcessOptions options;
    options.program = VARNIK_HOST_PROGRAM;
    options.arguments = {VARNIK_BUNDLE, "--seconds", "1", "--input", "silence", "--editor", steps};
    options.environment = {{"LOCALAPPDATA", (dir_.path() / "state").string()},
                           {"VARNIK_STUN_SERVERS", ""},
                           {"VARNIK_LAN_PROBE", ""}};
    for (auto& e : env)
      options.environment.push_back(std::move(e));
    options.output_file = dir_.path() / "console.txt";
    auto started = platform::ChildProcess::start(options);
    if (started.ok()) host_.emplace(std::move(started).value());
  }
  ~HostWithEditor() {
    if (host_) host_->stop(std::chrono::seconds(10));
  }
  bool started() const { return host_.has_value(); }

  // The panel's children once the editor's window is up, in the order the panel made them.
  std::vector<HWND> panel_children() const {
    const HWND window = ::FindWindowW(L"VarnikHostEditor", L"varnik-host editor 1");
    const HWND panel =
        window != nullptr ? ::FindWindowExW(window, nullptr, L"VarnikBrowserPanel", nullptr) : nullptr;
    std::vector<HWND> out;
    for (HWND c = panel != nullptr ? ::GetWindow(panel, GW_CHILD) : nullptr; c != nullptr;
         c = ::GetWindow(c, GW_HWNDNEXT))
      out.push_back(c);
    return out;
  }
  std::wstring child_text(std::size_t k) const {
    const auto children = panel_children();
    return k < children.size() ? text_of(children[k]) : std::wstring();
  }

  std::size_t log_count(const std::string& text) const {
    std::ifstream in(log::log_file_under(dir_.path() / "state"), std::ios::binary);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);)
      n += line.find(text) != std::string::npos ? 1u : 0u;
    return n;
  }

  // Asks the host to end its steps; its exit code.
  int stop() {
    host_->request_stop();
    const auto code = host_->wait_for(std::chrono::seconds(30));
    return code.value_or(-1);
  }

  std::string console() const {
    std::ifstream in(dir_.path() / "console.txt", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  test::TempDir dir_;
  std::optional<platform::ChildProcess> host_;
};

constexpr std::size_t kOutcome = 2, kAddress = 3;

std::string narrow(const std::wstring& ascii) {
  return std::string(ascii.begin(), ascii.end());
}

// A real click on the button shows the address it opened; keys typed while the host's window has
// the keyboard stay the host's; Tab moves round the panel's three stops, space and Return press.
TEST(PanelInVarnikHost, AClickShowsTheAddressAndTabSpaceAndReturnWorkTheButtons) {
  test::OpenerStandIn opener;
  const POINT button = open_button_middle();
  set_clipboard_text(L"nothing copied yet");
  const std::string artifacts = VARNIK_ARTIFACTS;
  std::filesystem::create_directories(artifacts);
  HostWithEditor host("open,wait:4,key:space,key:Return,wait:1,click:" + std::to_string(button.x) + ":" +
                      std::to_string(button.y) + ",wait:3,shot:" + artifacts + "/panel-after-click.bmp" +
                      ",key:Tab,key:Tab,key:space,wait:2,key:Tab,key:Return,wait:120");
  ASSERT_TRUE(host.started());

  const auto opened = opener.arguments(std::chrono::seconds(60));
  ASSERT_TRUE(opened && opened->size() == 1u) << host.console();
  const std::string address = (*opened)[0];
  ASSERT_TRUE(address.starts_with("http://127.0.0.1:")) << address;
  EXPECT_TRUE(
      wait_until([&] { return narrow(host.child_text(kAddress)) == address; }, std::chrono::seconds(30)))
      << narrow(host.child_text(kAddress));
  EXPECT_EQ(host.child_text(kOutcome), text_for(PanelText::BrowserStarted));
  // Tab, Tab, space: the copy button; Tab (round to the open button), Return: opened again.
  EXPECT_TRUE(wait_until([&] { return narrow(clipboard_text()) == address; }, std::chrono::seconds(30)))
      << narrow(clipboard_text());
  EXPECT_TRUE(wait_until([&] { return host.log_count("Sayfa icin tarayici baslatildi: " + address) >= 2; },
                         std::chrono::seconds(30)));
  EXPECT_EQ(host.log_count("Sayfanin adresi panoya kopyalandi."), 1u);
  EXPECT_EQ(host.stop(), 0) << host.console();
  // Twice, from the click and from Return; never from the keys typed before the click.
  EXPECT_EQ(host.log_count("Sayfa icin tarayici baslatildi: "), 2u) << host.console();
}

// A click on the panel's background gives it the keyboard; space presses the open button; a
// browser that cannot start is said plainly, and the address is still there to copy.
TEST(PanelInVarnikHost, TheKeyboardOpensThePageAndAFailedBrowserIsSaid) {
  HostWithEditor host("open,wait:4,click:20:20,key:space,wait:120",
                      {{platform::kUrlOpenerVariable, "C:\\no-such-folder\\no-such-opener.exe"}});
  ASSERT_TRUE(host.started());
  EXPECT_TRUE(wait_until([&] { return host.child_text(kOutcome) == text_for(PanelText::BrowserFailed); },
                         std::chrono::seconds(60)))
      << narrow(host.child_text(kOutcome)) << host.console();
  EXPECT_TRUE(host.child_text(kAddress).starts_with(L"http://127.0.0.1:"))
      << narrow(host.child_text(kAddress));
  EXPECT_EQ(host.log_count("UYARI: tarayici baslatilamadi ("), 1u);
  // The bundle's own loader found no WebView2 runtime under Wine: that is why the panel is there.
  EXPECT_EQ(host.log_count("UYARI: WebView2 kullanilamiyor (no WebView2 runtime ("), 1u);
  EXPECT_EQ(host.stop(), 0) << host.console();
}

}  // namespace
}  // namespace varnik::editor
