/*
 * Builds the page once in a child window and moves that window between the host application's
 * window and a hidden parking window. open_webview reattaches the page kept in the instance's slot
 * or builds a new one, and returns an opening whose release parks it. The build is asynchronous:
 * start asks for the environment, its callback asks for the controller, and that one's callback
 * wires the handlers and navigates. A failed step closes the page, parks the window and tells the
 * listener, which must therefore be set before start. Without windows of its own, the opening
 * itself owns the page.
 */
#include "editor/win32/webview_editor.hpp"

#include <shlwapi.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <utility>

#include "common/text.hpp"
#include "editor/assets/asset_request.hpp"
#include "editor/assets/web_bundle.hpp"
#include "editor/initialization_script.hpp"
#include "editor/page_message.hpp"
#include "editor/win32/com_callback.hpp"
#include "editor/win32/environment_options.hpp"
#include "log/debug_log.hpp"
#include "platform/files.hpp"

namespace varnik::editor::win32 {
namespace {

constexpr wchar_t kParkingName[] = L"VarnikVstParking";
constexpr wchar_t kHostName[] = L"VarnikVstHost";
// Window property that leads host_procedure from a window handle back to its WebViewCore; the user
// data slot is taken by the window's previous procedure.
constexpr wchar_t kCoreProperty[] = L"VarnikWebViewCore";
// Must agree with kStartAddress and kRequestFilter: on_request leaves a URL without this prefix
// unanswered.
constexpr std::string_view kServedPrefix = "http://varnik.localhost/";

void lib(std::string_view line) {
  log::debug_log().lib(line);
}

// Eight digits with leading zeros, so E_FAIL reads 0x80004005: ten characters and the terminator,
// which fit in the 16 bytes.
std::string hresult_text(HRESULT result) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(result));
  return text;
}

// Finds the module by the address of this very function, which gives the plug-in's DLL and not the
// host's executable. The reference count is left unchanged, so there is nothing to free.
HINSTANCE module_instance() {
  HMODULE module = nullptr;
  ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&module_instance), &module);
  return module;
}

RECT bounds_of(instance::EditorSize size) {
  return RECT{0, 0, size.width, size.height};
}

// Runs `body` as a WebView2 callback: a fault inside it is logged, never thrown into the runtime.
template <typename Body>
HRESULT guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::exception& e) {
    lib(std::string("WebView PANIC: ") + (e.what()[0] != '\0' ? e.what() : "Unknown panic"));
  } catch (...) {
    lib("WebView PANIC: Unknown panic");
  }
  // Success is reported after a fault too; the fault shows in the log alone.
  return S_OK;
}

// Declared ahead because the constructor installs it, while its body needs the complete class.
LRESULT CALLBACK host_procedure(HWND window, UINT message, WPARAM w, LPARAM l);

}  // namespace

// The page's WebView2 objects and the two windows of ours that hold it. Callbacks of the runtime
// reach it only through weak references, so that one arriving after its end finds nothing.
class WebViewCore final : public std::enable_shared_from_this<WebViewCore> {
 public:
  // `parking` and `host` are ours (destroyed at the end) when `own_windows`; otherwise `host` is
  // the host application's window and `parking` is null.
  WebViewCore(HWND parking, HWND host, bool own_windows, std::shared_ptr<instance::ControlPort> port,
              std::shared_ptr<const instance::ControlToken> token)
      : parking_(parking),
        host_(host),
        own_windows_(own_windows),
        port_(std::move(port)),
        token_(std::move(token)) {
    // Subclasses the STATIC window. The property and the old procedure are stored before the new
    // one goes in, since host_procedure reads both on each message.
    if (own_windows_) {
      ::SetPropW(host_, kCoreProperty, this);
      ::SetWindowLongPtrW(host_, GWLP_USERDATA, ::GetWindowLongPtrW(host_, GWLP_WNDPROC));
      ::SetWindowLongPtrW(host_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&host_procedure));
    }
  }
  // Not copyable: the window property holds this object's address, and a copy would destroy the
  // same windows again.
  WebViewCore(const WebViewCore&) = delete;
  WebViewCore& operator=(const WebViewCore&) = delete;
  ~WebViewCore() { tear_down(); }

  HWND host() const noexcept { return host_; }
  HWND parking() const noexcept { return parking_; }
  bool failed() const noexcept { return failed_; }
  // Checks both because the host application may destroy our child window along with its own.
  bool windows_alive() const { return ::IsWindow(host_) && ::IsWindow(parking_); }

  // Starts building: the environment first, then the controller inside the host window.
  void start(const WebViewEntry& entry, instance::EditorSize size) {
    // Kept because the controller arrives later: opened at 800 by 600 and resized to 1000 by 700
    // meanwhile, the page starts at 1000 by 700.
    size_ = size;
    const auto folder = log::log_file_path().value_or(std::filesystem::path()).parent_path();
    (void)platform::make_directories(folder);
    lib("Initializing local leaked WebContext at: " + common::quoted(folder.string()));
    lib("Building WebView with the embedded page...");
    // Needs this object to be owned by a shared_ptr already, so start cannot run from the
    // constructor.
    std::weak_ptr<WebViewCore> weak = weak_from_this();
    auto done = make_callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                              ICoreWebView2Environment*>(
        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
        [weak](HRESULT result, ICoreWebView2Environment* environment) {
          return guarded([&] {
            if (auto core = weak.lock()) core->on_environment(result, environment);
            return S_OK;
          });
        });
    const auto options = make_environment_options();
    // Without a log folder (no LOCALAPPDATA), the runtime's own default folder.
    const std::wstring folder_text = folder.wstring();
    const HRESULT started = entry.create_environment(
        nullptr, folder_text.empty() ? nullptr : folder_text.c_str(), options.get(), done.get());
    // A refusal here comes before start returns, so the listener may be called while open_webview
    // is still running.
    if (FAILED(started)) fail("environment " + hresult_text(started));
  }

  // Shows the page in `parent` at `size`.
  void attach(HWND parent, instance::EditorSize size) {
    size_ = size;
    if (own_windows_) {
      ::SetParent(host_, parent);
      ::SetWindowPos(host_, nullptr, 0, 0, size.width, size.height, SWP_NOZORDER);
      ::ShowWindow(host_, SW_SHOW);
    }
    if (controller_) controller_->put_Bounds(bounds_of(size));
  }

  // Hides the window, then takes it out of the host application's window, whose destruction would
  // otherwise take it down as a child. The page stays loaded for the next attach.
  void park() {
    if (!own_windows_) return;
    ::ShowWindow(host_, SW_HIDE);
    ::SetParent(host_, parking_);
  }

  // SWP_NOMOVE keeps the corner and SWP_NOACTIVATE leaves the activation where it is. In the
  // fallback the window is the host application's to size, so the page's bounds alone change.
  void resize(instance::EditorSize size) {
    size_ = size;
    if (own_windows_)
      ::SetWindowPos(host_, nullptr, 0, 0, size.width, size.height,
                     SWP_NOZORDER | SWP_NOMOVE | SWP_NOACTIVATE);
    if (controller_) controller_->put_Bounds(bounds_of(size));
  }

  // Hands the keyboard to the page (a click into it, or the host focusing the view).
  void focus() {
    if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  }

  // Who is told when the build fails: the opening that shows the page now. Returns its ticket.
  std::uint64_t listen(std::function<void(const std::string&)> failed) {
    // Replaces the former listener. Tickets rise by one: the first opening gets 1, the next 2, and
    // a late stop_listening(1) then leaves the second one's listener in place.
    listener_ = std::move(failed);
    return ++listener_ticket_;
  }
  void stop_listening(std::uint64_t ticket) {
    if (ticket == listener_ticket_) listener_ = nullptr;
  }

  // Destroys the page, then the host window, then the parking window (ours only). Once.
  void tear_down() {
    // Reached from KeptWebView's end and again from the destructor; the flag makes the second run
    // a no-op.
    if (torn_down_) return;
    torn_down_ = true;
    // The page goes first because its controller lives inside the host window. The property goes
    // before the windows, so messages sent during DestroyWindow no longer reach this object.
    close_page();
    if (!own_windows_) return;
    ::RemovePropW(host_, kCoreProperty);
    ::DestroyWindow(host_);
    ::DestroyWindow(parking_);
    lib("Kalici WebView ve pencereleri yok edildi (eklenti ornegi kapandi).");
  }

 private:
  // Also serves a half-built page, where the controller may not exist yet. Close ends the page at
  // once instead of leaving it to the last reference.
  void close_page() {
    if (controller_) controller_->Close();
    webview_.reset();
    controller_.reset();
    environment_.reset();
  }

  void fail(const std::string& why) {
    lib("WebView build error: " + why);
    // Marks the core for open_webview, which discards it on the next open and builds afresh.
    failed_ = true;
    close_page();
    park();
    // The listener is taken out before the call, so it is told once at most. By now the page is
    // closed and its window hidden, which leaves the place free for what the listener shows
    // instead.
    if (auto told = std::exchange(listener_, nullptr)) told(why);
  }

  void on_environment(HRESULT result, ICoreWebView2Environment* environment) {
    // A success code without an object counts as a failure too; the log then shows 0x00000000.
    if (FAILED(result) || environment == nullptr) return fail("environment " + hresult_text(result));
    environment_ = ComRef<ICoreWebView2Environment>(environment);
    std::weak_ptr<WebViewCore> weak = weak_from_this();
    auto done = make_callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                              ICoreWebView2Controller*>(
        IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
        [weak](HRESULT made, ICoreWebView2Controller* controller) {
          return guarded([&] {
            if (auto core = weak.lock()) {
              core->on_controller(made, controller);
            } else if (controller != nullptr) {
              controller->Close();  // its editor went while it was being made
            }
            return S_OK;
          });
        });
    // The controller is bound to host_, shown or parked, so closing the editor during the build
    // does not stop it.
    const HRESULT started = environment_->CreateCoreWebView2Controller(host_, done.get());
    if (FAILED(started)) fail("controller " + hresult_text(started));
  }

  void on_controller(HRESULT result, ICoreWebView2Controller* controller) {
    if (FAILED(result) || controller == nullptr) return fail("controller " + hresult_text(result));
    controller_ = ComRef<ICoreWebView2Controller>(controller);
    // controller_ is stored first, so that fail can close it when no web view comes out.
    if (FAILED(controller_->get_CoreWebView2(webview_.put())) || !webview_) return fail("no web view");
    ComRef<ICoreWebView2Settings> settings;
    if (SUCCEEDED(webview_->get_Settings(settings.put())) && settings) settings->put_AreDevToolsEnabled(TRUE);
    controller_->put_Bounds(bounds_of(size_));

    std::weak_ptr<WebViewCore> weak = weak_from_this();
    EventRegistrationToken token{};
    // WebResourceRequested is raised for URLs that match a filter; without this line on_request
    // would not run.
    webview_->AddWebResourceRequestedFilter(kRequestFilter, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    webview_->add_WebResourceRequested(
        make_callback<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                      ICoreWebView2WebResourceRequestedEventArgs*>(
            IID_ICoreWebView2WebResourceRequestedEventHandler,
            [weak](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
              return guarded([&] {
                if (auto core = weak.lock()) core->on_request(args);
                return S_OK;
              });
            })
            .get(),
        &token);
    // The control port as it is now: a page built before the control server listens gets 0 and
    // uses its own default.
    const std::string script =
        initialization_script(port_ ? port_->load() : 0, token_ ? token_->get() : std::string());
    // The port and token are read once, so a page that is parked and shown again keeps the values
    // of its build.
    webview_->AddScriptToExecuteOnDocumentCreated(wide_text(script).c_str(), nullptr);
    // Captures nothing: a message is handled by its text alone, with no need of the core.
    webview_->add_WebMessageReceived(make_callback<ICoreWebView2WebMessageReceivedEventHandler,
                                                   ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*>(
                                         IID_ICoreWebView2WebMessageReceivedEventHandler,
                                         [](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
                                           return guarded([&] {
                                             LPWSTR text = nullptr;
                                             // A message posted as a string comes as it is; for
                                             // another type the first call fails and the JSON form
                                             // is used. take_string frees the text in both cases.
                                             if (SUCCEEDED(args->TryGetWebMessageAsString(&text))) {
                                               handle_page_message(take_string(text));
                                             } else if (SUCCEEDED(args->get_WebMessageAsJson(&text))) {
                                               handle_page_message(take_string(text));
                                             }
                                             return S_OK;
                                           });
                                         })
                                         .get(),
                                     &token);
    controller_->add_MoveFocusRequested(
        make_callback<ICoreWebView2MoveFocusRequestedEventHandler, ICoreWebView2Controller*,
                      ICoreWebView2MoveFocusRequestedEventArgs*>(
            IID_ICoreWebView2MoveFocusRequestedEventHandler,
            [weak](ICoreWebView2Controller*, ICoreWebView2MoveFocusRequestedEventArgs* args) {
              return guarded([&] {
                if (auto core = weak.lock()) core->on_move_focus(args);
                return S_OK;
              });
            })
            .get(),
        &token);
    // Comes last, since the filter, the handlers and the script must be in place when the first
    // document is requested.
    webview_->Navigate(kStartAddress);
    lib("WebView built successfully!");
  }

  // A request under the page's address, answered from the bundle.
  void on_request(ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComRef<ICoreWebView2WebResourceRequest> request;
    // The response is made with environment_, which close_page may have emptied. Returning without
    // a response leaves the request to the runtime.
    if (FAILED(args->get_Request(request.put())) || !request || !environment_) return;
    LPWSTR uri = nullptr;
    if (FAILED(request->get_Uri(&uri))) return;
    const std::string url = take_string(uri);
    if (!url.starts_with(kServedPrefix)) return;  // not ours: the runtime goes on as usual
    const assets::AssetResponse answer = assets::serve_asset_request(assets::web_bundle(), url);
    // SHCreateMemStream copies the bytes, so the stream may outlive the answer. It hands over a
    // reference of its own, hence adopt.
    ComRef<IStream> body = ComRef<IStream>::adopt(::SHCreateMemStream(
        reinterpret_cast<const BYTE*>(answer.body.data()), static_cast<UINT>(answer.body.size())));
    const std::wstring headers = answer.content_type
                                     ? L"content-type: " + wide_text(std::string(*answer.content_type))
                                     : std::wstring();
    ComRef<ICoreWebView2WebResourceResponse> response;
    // The reason text follows the status: 200 gives OK, and whatever else the answer carries is
    // sent as Not Found.
    if (SUCCEEDED(environment_->CreateWebResourceResponse(body.get(), answer.status,
                                                          answer.status == 200 ? L"OK" : L"Not Found",
                                                          headers.c_str(), response.put())))
      args->put_Response(response.get());
  }

  // Tab out of the page's last (or first) stop: the keyboard goes back to the host's window.
  void on_move_focus(ICoreWebView2MoveFocusRequestedEventArgs* args) {
    COREWEBVIEW2_MOVE_FOCUS_REASON reason = COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC;
    // The programmatic reason is the one focus() itself uses, so it is left to the runtime; what
    // remains is Tab forwards or backwards.
    if (FAILED(args->get_Reason(&reason)) || reason == COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC) return;
    // With windows of our own the target is whatever holds the host window at the moment; in the
    // fallback host_ already is the host application's window. While parked, the parent is the
    // parking window, which gets no focus.
    const HWND daw = own_windows_ ? ::GetParent(host_) : host_;
    if (daw != nullptr && daw != parking_) ::SetFocus(daw);
    args->put_Handled(TRUE);
  }

  // Null in the fallback, where host_ belongs to the host application and is not destroyed here.
  HWND parking_;
  HWND host_;
  bool own_windows_;
  std::shared_ptr<instance::ControlPort> port_;
  std::shared_ptr<const instance::ControlToken> token_;
  instance::EditorSize size_{};
  // Kept after the build because on_request makes its responses with it.
  ComRef<ICoreWebView2Environment> environment_;
  ComRef<ICoreWebView2Controller> controller_;
  ComRef<ICoreWebView2> webview_;
  // Set for the opening on show, and emptied when that one is released or has been told of a
  // failure.
  std::function<void(const std::string&)> listener_;
  std::uint64_t listener_ticket_ = 0;
  // Stays true once set: a failed core is replaced, not repaired.
  bool failed_ = false;
  bool torn_down_ = false;
};

namespace {

// The host window's own procedure first: a click into it or the focus given to it hands the
// keyboard to the page.
LRESULT CALLBACK host_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  // Read from the window itself, so the old procedure is still found after tear_down has removed
  // the property.
  const auto own = reinterpret_cast<WNDPROC>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  auto* core = static_cast<WebViewCore*>(::GetPropW(window, kCoreProperty));
  if (core != nullptr && (message == WM_SETFOCUS || message == WM_MOUSEACTIVATE)) core->focus();
  return own != nullptr ? ::CallWindowProcW(own, window, message, w, l)
                        : ::DefWindowProcW(window, message, w, l);
}

// What the instance's editor slot keeps: the page and its windows, torn down with the instance.
class KeptWebView final : public instance::KeptEditor {
 public:
  explicit KeptWebView(std::shared_ptr<WebViewCore> core) : core_(std::move(core)) {}
  // An explicit teardown, because a running callback may hold the core a little longer: the page
  // ends with the slot, not with the last reference.
  ~KeptWebView() override { core_->tear_down(); }
  const std::shared_ptr<WebViewCore>& core() const noexcept { return core_; }

 private:
  std::shared_ptr<WebViewCore> core_;
};

// An opening of the kept page: its release parks the page, if it is still there.
class ParkedOpening final : public WebViewOpening {
 public:
  ParkedOpening(const std::shared_ptr<WebViewCore>& core, std::function<void(const std::string&)> failed)
      : core_(core), ticket_(core->listen(std::move(failed))) {}
  ~ParkedOpening() override {
    // The slot may have dropped the page first; then there is nothing to park.
    if (auto core = core_.lock()) {
      // Listening ends before parking: the function belongs to whoever held this opening, while an
      // unfinished build carries on in the parked window.
      core->stop_listening(ticket_);
      core->park();
    }
    lib("Editor kapandi: WebView parka alindi, yasamaya devam ediyor.");
  }
  void resize(instance::EditorSize size) override {
    if (auto core = core_.lock()) core->resize(size);
  }
  void focus() override {
    if (auto core = core_.lock()) core->focus();
  }

 private:
  std::weak_ptr<WebViewCore> core_;
  std::uint64_t ticket_;
};

// A page built straight into the host's window (no windows of our own could be made); its release
// destroys it.
class OwnedOpening final : public WebViewOpening {
 public:
  OwnedOpening(std::shared_ptr<WebViewCore> core, std::function<void(const std::string&)> failed)
      : core_(std::move(core)) {
    core_->listen(std::move(failed));
  }
  void resize(instance::EditorSize size) override { core_->resize(size); }
  void focus() override { core_->focus(); }

 private:
  // Releasing the last reference runs the core's destructor, which closes the page and leaves the
  // host application's window alone.
  std::shared_ptr<WebViewCore> core_;
};

}  // namespace

std::unique_ptr<WebViewOpening> open_webview(const EditorRefs& refs, const WebViewEntry& entry, HWND parent,
                                             instance::EditorSize size,
                                             std::function<void(const std::string&)> failed) {
  auto& slot = *refs.editor_slot;
  {
    // Held through the reattach, so the kept page cannot be replaced between the look and its use.
    std::unique_lock lock(slot.lock);
    // Null for an empty slot or another kind of editor; both lead to a new build below.
    if (auto* kept = dynamic_cast<KeptWebView*>(slot.editor.get())) {
      const auto& core = kept->core();
      // A page whose window is gone cannot be moved back. The reset runs tear_down on what is
      // left, and core refers into the dropped record, so it is not used after that.
      if (!core->windows_alive()) {
        lib("UYARI: kalici pencere DAW tarafindan yok edilmis, WebView yeniden kuruluyor.");
        slot.editor.reset();
      } else if (core->failed()) {
        slot.editor.reset();  // the last build failed: try again from the start
      } else {
        // The page may still be under construction here; it then appears in the new parent once
        // its controller arrives.
        core->attach(parent, size);
        lib("Mevcut WebView yeniden baglandi (yeniden kurulmadi).");
        return std::make_unique<ParkedOpening>(core, std::move(failed));
      }
    }
  }

  // A top-level window without WS_VISIBLE, so it stays hidden together with what is put in it.
  HWND parking = ::CreateWindowExW(0, L"STATIC", kParkingName, WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                   module_instance(), nullptr);
  // Starts inside the parking window because WS_CHILD needs a parent; attach moves it over.
  HWND host = parking != nullptr
                  ? ::CreateWindowExW(0, L"STATIC", kHostName, WS_CHILD | WS_CLIPCHILDREN, 0, 0, size.width,
                                      size.height, parking, nullptr, module_instance(), nullptr)
                  : nullptr;
  if (parking == nullptr || host == nullptr) {
    lib("UYARI: kalici pencere kurulamadi, eski davranisa dusuldu.");
    if (host != nullptr) ::DestroyWindow(host);
    if (parking != nullptr) ::DestroyWindow(parking);
    // The slot gets no record of this page: it ends with its opening, and the next open tries for
    // windows of its own again.
    auto core = std::make_shared<WebViewCore>(nullptr, parent, false, refs.control_port, refs.control_token);
    auto opening = std::make_unique<OwnedOpening>(core, std::move(failed));
    core->start(entry, size);
    return opening;
  }

  auto core = std::make_shared<WebViewCore>(parking, host, true, refs.control_port, refs.control_token);
  // Comes before start, so the controller is made in a window already placed and sized.
  core->attach(parent, size);
  auto opening = std::make_unique<ParkedOpening>(core, std::move(failed));
  {
    std::unique_lock lock(slot.lock);
    slot.editor = std::make_unique<KeptWebView>(core);  // a record stored meanwhile goes first
  }
  // Runs outside the lock, since an immediate failure calls the listener from here.
  core->start(entry, size);
  return opening;
}

}  // namespace varnik::editor::win32
