#include "editor/editor_view.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "pluginterfaces/gui/iplugview.h"
#include "support/opener_standin.hpp"
#include "support/process_log.hpp"

namespace varnik::editor {
namespace {

namespace http = boost::beast::http;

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
  EditorRefs refs{nullptr, instance::make_control_port(), token, std::make_shared<instance::EditorSlot>(),
                  std::make_shared<std::atomic<std::uint16_t>>(0)};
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
  EXPECT_EQ(window_text(button), L"Sayfayı tarayıcıda aç");
  const HWND line = ::FindWindowExW(panel, nullptr, L"Static", nullptr);
  ASSERT_NE(line, nullptr);
  EXPECT_NE(window_text(line).find(L"tarayıcınızda"), std::wstring::npos);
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

  // The instance goes: the server stops and its origin is no longer accepted.
  refs.editor_slot->editor.reset();
  EXPECT_EQ(refs.page_server_port->load(), 0);
  EXPECT_EQ(get(port, "/").first, 0u);
}

}  // namespace
}  // namespace varnik::editor
