// The Windows editor's WebView2 page, against the stand-in runtime of support/webview_standin: how
// it is built, served, re-attached, rebuilt and torn down, and the browser panel where no runtime is.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "editor/assets/web_bundle.hpp"
#include "editor/editor_view.hpp"
#include "editor/win32/environment_options.hpp"
#include "editor/win32/webview_editor.hpp"
#include "log/debug_log.hpp"
#include "pluginterfaces/gui/iplugview.h"
#include "support/process_log.hpp"
#include "support/webview_standin.hpp"

namespace varnik::editor {
namespace {

namespace standin = test::webview;
using Steinberg::kPlatformTypeHWND;
using Steinberg::kResultOk;

constexpr char kToken[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ-_01234";

// A top-level window of the kind a host gives the view.
class HostWindow {
 public:
  HostWindow() {
    WNDCLASSW c{};
    c.lpfnWndProc = ::DefWindowProcW;
    c.hInstance = ::GetModuleHandleW(nullptr);
    c.lpszClassName = L"VarnikTestWebViewHost";
    ::RegisterClassW(&c);
    window_ = ::CreateWindowW(L"VarnikTestWebViewHost", L"host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 1600,
                              1000, nullptr, nullptr, c.hInstance, nullptr);
  }
  ~HostWindow() { destroy(); }
  HWND get() const { return window_; }
  void destroy() {
    if (window_ != nullptr) ::DestroyWindow(std::exchange(window_, nullptr));
  }

 private:
  HWND window_ = nullptr;
};

// An instance's shared cells, the stand-in in the loader's place, and the log since the start.
class WebViewEditorTest : public ::testing::Test {
 protected:
  void SetUp() override { start({}); }
  void TearDown() override {
    refs_.editor_slot.reset();
    standin::uninstall();
  }
  void start(const standin::Behaviour& behaviour) {
    standin::reset(behaviour);
    standin::install();
    auto token = std::make_shared<instance::ControlToken>();
    token->set(kToken);
    refs_ = EditorRefs{nullptr,
                       instance::make_control_port(),
                       token,
                       std::make_shared<instance::EditorSlot>(),
                       std::make_shared<std::atomic<std::uint16_t>>(0),
                       std::make_shared<instance::EditorSizeCell>()};
    refs_.control_port->store(47123);
  }

  // A new view attached to `parent`, released at the end of the test.
  Steinberg::IPlugView* open(HWND parent) {
    Steinberg::IPlugView* view = make_editor_view(refs_);
    views_.emplace_back(view);
    EXPECT_EQ(view->attached(parent, kPlatformTypeHWND), kResultOk);
    return view;
  }
  // The environment and the controller made, as the runtime would in its own time.
  static void complete_build() {
    ASSERT_TRUE(standin::complete_environment());
    ASSERT_TRUE(standin::complete_controller());
  }

  struct ViewRelease {
    void operator()(Steinberg::IPlugView* v) const {
      v->removed();
      v->release();
    }
  };

  test::LogMark log_;
  EditorRefs refs_;
  std::vector<std::unique_ptr<Steinberg::IPlugView, ViewRelease>> views_;
};

// This thread's parking window (other test programs may have their own on the same display).
HWND parking_window() {
  HWND found = nullptr;
  ::EnumThreadWindows(
      ::GetCurrentThreadId(),
      [](HWND w, LPARAM out) -> BOOL {
        wchar_t name[32] = {};
        ::GetWindowTextW(w, name, 32);
        if (std::wstring_view(name) != L"VarnikVstParking") return TRUE;
        *reinterpret_cast<HWND*>(out) = w;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}
HWND page_window(HWND parent) {
  return ::FindWindowExW(parent, nullptr, L"Static", L"VarnikVstHost");
}

std::string narrow(const wchar_t* text) {
  std::string out;
  for (; *text != L'\0'; ++text)
    out += static_cast<char>(*text);
  return out;
}

TEST_F(WebViewEditorTest, TheFirstOpenBuildsThePageInAHostWindowOfOurOwnOnceTheRuntimeIsReady) {
  HostWindow host;
  ASSERT_NE(host.get(), nullptr) << "no window: is there a display?";
  open(host.get());

  // The call returns before the runtime has made anything; the windows are there at once.
  const std::string folder = log::log_file_path()->parent_path().string();
  ASSERT_EQ(standin::calls(), std::vector<std::string>{"environment folder=" + folder +
                                                       " arguments=" + narrow(win32::kBrowserArguments)});
  const HWND parking = parking_window();
  const HWND page = page_window(host.get());
  ASSERT_NE(parking, nullptr);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(::GetWindowLongPtrW(parking, GWL_STYLE) & (WS_POPUP | WS_VISIBLE), WS_POPUP);
  EXPECT_EQ(::GetWindowLongPtrW(page, GWL_STYLE) & (WS_CHILD | WS_CLIPCHILDREN), WS_CHILD | WS_CLIPCHILDREN);
  EXPECT_TRUE(::IsWindowVisible(page));

  complete_build();
  EXPECT_EQ(standin::controller_parent(), page);
  const auto& calls = standin::calls();
  ASSERT_EQ(calls.size(), 10u);
  EXPECT_EQ(
      calls[1], "controller parent=" + [&] {
        char text[32];
        std::snprintf(text, sizeof text, "0x%llx",
                      static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(page)));
        return std::string(text);
      }());
  EXPECT_EQ(calls[2], "devtools 1");
  EXPECT_EQ(calls[3], "bounds 0 0 " + std::to_string(kEditorWidth) + " " + std::to_string(kEditorHeight));
  EXPECT_EQ(calls[4], "filter http://varnik.localhost/* 0");  // every kind of resource
  EXPECT_EQ(calls[5], "on request");
  EXPECT_TRUE(calls[6].starts_with("script ")) << calls[6];
  EXPECT_NE(calls[6].find("window.VARNIK_WS_PORT = 47123;"), std::string::npos) << calls[6];
  EXPECT_NE(calls[6].find(kToken), std::string::npos);
  EXPECT_EQ(calls[7], "on message");
  EXPECT_EQ(calls[8], "on move focus");
  EXPECT_EQ(calls[9], "navigate http://varnik.localhost/");
  EXPECT_EQ(log_.count("Initializing local leaked WebContext at: \""), 1u);
  EXPECT_EQ(log_.count("WebView built successfully!"), 1u);
  EXPECT_EQ(standin::unexpected_calls(), 0u);
}

TEST_F(WebViewEditorTest, RequestsUnderThePagesAddressAreAnsweredFromTheBundle) {
  HostWindow host;
  open(host.get());
  complete_build();
  const auto* index = assets::find_asset("index.html");
  ASSERT_NE(index, nullptr);
  const std::string index_bytes(reinterpret_cast<const char*>(index->data.data()), index->data.size());
  struct Case {
    std::string url;
    int status;
    std::string headers;
    bool index_body;
  };
  for (const Case& c : std::vector<Case>{
           {"http://varnik.localhost/index.html", 200, "content-type: text/html", true},
           {"http://varnik.localhost/", 200, "content-type: text/html", true},
           {"http://varnik.localhost/?v=2", 200, "content-type: text/html", true},
           {"http://varnik.localhost/Index.html", 404, "", false},
           {"http://varnik.localhost/nothing-here.js", 404, "", false},
       }) {
    const auto answer = standin::request(c.url);
    ASSERT_TRUE(answer.answered) << c.url;
    EXPECT_EQ(answer.status, c.status) << c.url;
    EXPECT_EQ(answer.reason, c.status == 200 ? "OK" : "Not Found") << c.url;
    EXPECT_EQ(answer.headers, c.headers) << c.url;
    EXPECT_EQ(answer.body, c.index_body ? index_bytes : std::string()) << c.url;
  }
  // Anything else goes on to the network as the runtime would send it.
  EXPECT_FALSE(standin::request("http://varnik.localhost.example/index.html").answered);
  EXPECT_EQ(log_.count("Asset NOT found: Index.html"), 1u);
}

TEST_F(WebViewEditorTest, PageMessagesReachTheHandlerAndTabOutOfThePageReturnsTheKeyboardToTheHost) {
  HostWindow host;
  Steinberg::IPlugView* view = open(host.get());
  complete_build();
  ASSERT_TRUE(standin::post_message(R"({"type":"log","message":"merhaba"})"));
  EXPECT_EQ(log_.count(R"([CONSOLE] {"type":"log","message":"merhaba"})"), 1u);

  EXPECT_TRUE(standin::move_focus_out(1));   // Tab past the page's last stop
  EXPECT_TRUE(standin::move_focus_out(2));   // Shift+Tab past its first
  EXPECT_FALSE(standin::move_focus_out(0));  // the editor's own request is the runtime's to handle
  // The host focusing the view, or the page's window, hands the keys to the page.
  EXPECT_EQ(view->onFocus(true), kResultOk);
  EXPECT_EQ(standin::count("move focus 0"), 1u);
  ::SetFocus(page_window(host.get()));
  EXPECT_EQ(standin::count("move focus 0"), 2u);
}

TEST_F(WebViewEditorTest, ResizingTheViewMovesThePagesBounds) {
  HostWindow host;
  Steinberg::IPlugView* view = open(host.get());
  complete_build();
  Steinberg::ViewRect rect(0, 0, 1000, 700);
  ASSERT_EQ(view->onSize(&rect), kResultOk);
  EXPECT_EQ(standin::calls().back(), "bounds 0 0 1000 700");
  RECT client{};
  ::GetClientRect(page_window(host.get()), &client);
  EXPECT_EQ(client.right, 1000);
  EXPECT_EQ(client.bottom, 700);
  // The size is the instance's: the next page opens at it.
  EXPECT_EQ(refs_.editor_size->load().width, 1000);
}

TEST_F(WebViewEditorTest, ClosingParksThePageAndReopeningMovesItBackWithoutARebuild) {
  HostWindow first;
  HostWindow second;
  Steinberg::IPlugView* view = open(first.get());
  complete_build();
  const HWND page = page_window(first.get());
  view->removed();
  EXPECT_EQ(::GetParent(page), parking_window());
  EXPECT_FALSE(::IsWindowVisible(page));
  EXPECT_EQ(log_.count("Editor kapandi: WebView parka alindi, yasamaya devam ediyor."), 1u);

  open(second.get());
  EXPECT_EQ(page_window(second.get()), page);
  EXPECT_TRUE(::IsWindowVisible(page));
  EXPECT_EQ(log_.count("Mevcut WebView yeniden baglandi (yeniden kurulmadi)."), 1u);
  EXPECT_EQ(standin::count("environment"), 1u);
  EXPECT_EQ(standin::count("close"), 0u);
  EXPECT_EQ(standin::calls().back(),
            "bounds 0 0 " + std::to_string(kEditorWidth) + " " + std::to_string(kEditorHeight));
}

TEST_F(WebViewEditorTest, AHostWindowTheHostDestroyedIsRebuiltAtTheNextOpen) {
  HostWindow first;
  open(first.get());
  complete_build();
  first.destroy();  // takes our page's window with it
  views_.clear();

  HostWindow second;
  open(second.get());
  EXPECT_EQ(log_.count("UYARI: kalici pencere DAW tarafindan yok edilmis, WebView yeniden kuruluyor."), 1u);
  EXPECT_EQ(log_.count("Kalici WebView ve pencereleri yok edildi (eklenti ornegi kapandi)."), 1u);
  EXPECT_EQ(standin::count("close"), 1u);
  EXPECT_EQ(standin::count("environment"), 2u);
  complete_build();
  EXPECT_EQ(standin::controller_parent(), page_window(second.get()));
}

TEST_F(WebViewEditorTest, TheInstanceGoingDestroysThePageThenItsWindows) {
  HostWindow host;
  open(host.get());
  complete_build();
  views_.clear();
  const HWND parking = parking_window();
  ASSERT_NE(parking, nullptr);
  refs_.editor_slot.reset();
  EXPECT_EQ(standin::calls().back(), "close (host window alive)");
  EXPECT_FALSE(::IsWindow(parking));
  EXPECT_EQ(log_.count("Kalici WebView ve pencereleri yok edildi (eklenti ornegi kapandi)."), 1u);
  EXPECT_EQ(standin::live_objects(), 0);
  EXPECT_EQ(standin::held_handlers(), 0);
}

// The instance goes while the runtime is still making the environment or the controller: what
// arrives afterwards is closed and released, and nothing of ours is called.
TEST_F(WebViewEditorTest, AnInstanceThatGoesDuringCreationLeavesNothingBehind) {
  for (const bool controller_pending : {false, true}) {
    SCOPED_TRACE(controller_pending ? "controller pending" : "environment pending");
    start({});
    {
      HostWindow host;
      open(host.get());
      if (controller_pending) {
        ASSERT_TRUE(standin::complete_environment());
      }
      views_.clear();  // the editor closes: the page is parked, still being made
      refs_.editor_slot.reset();
      EXPECT_EQ(parking_window(), nullptr);
    }
    if (controller_pending) {
      ASSERT_TRUE(standin::complete_controller());
      EXPECT_EQ(standin::calls().back(), "close (host window gone)");
    } else {
      ASSERT_TRUE(standin::complete_environment());
      EXPECT_EQ(standin::count("controller"), 0u);
    }
    EXPECT_EQ(standin::count("navigate"), 0u);
    EXPECT_EQ(standin::live_objects(), 0);
    EXPECT_EQ(standin::held_handlers(), 0);
  }
}

// A page closed before it was ready is there, made, at the next open.
TEST_F(WebViewEditorTest, APageClosedDuringCreationIsShownReadyAtTheNextOpen) {
  HostWindow host;
  open(host.get());
  views_.clear();
  complete_build();
  EXPECT_EQ(standin::controller_parent(), page_window(parking_window()));
  open(host.get());
  EXPECT_EQ(page_window(host.get()), standin::controller_parent());
  EXPECT_EQ(standin::count("environment"), 1u);
}

TEST_F(WebViewEditorTest, WithoutARuntimeTheBrowserPanelIsShownAndSaysWhy) {
  struct Case {
    const char* name;
    standin::Behaviour behaviour;
    const char* reason;
  };
  for (const Case& c :
       {Case{"no runtime", {false, 0}, "(no WebView2 runtime (0x80070002))"},
        Case{"environment refused", {true, static_cast<long>(0x80070002)}, "(environment 0x80070002)"}}) {
    SCOPED_TRACE(c.name);
    start(c.behaviour);
    HostWindow host;
    open(host.get());
    standin::complete_environment();
    const HWND panel = ::FindWindowExW(host.get(), nullptr, L"VarnikBrowserPanel", nullptr);
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(::IsWindowVisible(panel));
    EXPECT_EQ(log_.count(std::string("UYARI: WebView2 kullanilamiyor ") + c.reason +
                         "; editor tarayici paneline dustu."),
              1u);
    // Nothing of the page is left in sight, and nothing was opened by itself.
    const HWND page = page_window(host.get());
    EXPECT_TRUE(page == nullptr || !::IsWindowVisible(page));
    EXPECT_EQ(refs_.page_server_port->load(), 0);
    views_.clear();
  }
}

}  // namespace
}  // namespace varnik::editor
