// The stand-in's objects are written against the C form of the SDK's interfaces: a vtable of
// function pointers per interface, of which only the methods the editor uses are filled; every other
// slot points at a function that counts an unexpected call. The objects are laid out as COM
// objects are, so the editor (which uses the C++ form) calls them as it would call the runtime's.
#define CINTERFACE
#include "support/webview_standin.hpp"

#include <objbase.h>

#include <WebView2.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <utility>

namespace varnik::test::webview {
namespace {

// Converts to UTF-8 for the call record; null gives an empty string.
std::string narrow(const wchar_t* text) {
  std::string out;
  if (text == nullptr) return out;
  // A length of -1 makes the count include the terminator, so "ab" gives 3, and 1 means an empty
  // text. A failed conversion gives 0 and also ends as an empty string.
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n > 1) {
    // Room for the terminator, which the conversion writes too; it is cut off again afterwards.
    out.resize(static_cast<std::size_t>(n));
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    out.resize(static_cast<std::size_t>(n - 1));
  }
  return out;
}

// Copies a text into memory from CoTaskMemAlloc, because COM callers free returned strings with
// CoTaskMemFree. The count includes the terminator.
LPWSTR hand_out(const std::string& text) {
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  auto* out = static_cast<LPWSTR>(::CoTaskMemAlloc(static_cast<std::size_t>(n) * sizeof(wchar_t)));
  ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out, n);
  return out;
}

// Formats a pointer as lower-case hex without padding, so null reads "0x0". A 64-bit value needs
// at most 19 characters with the prefix and terminator.
std::string hex(const void* p) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%llx",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(p)));
  return text;
}

struct State {
  Behaviour behaviour;
  std::vector<std::string> calls;
  std::size_t unexpected = 0;
  // Objects made and not yet deleted; make() raises it and release_object() lowers it.
  int live = 0;
  // References held on the editor's handlers, both pending completions and event handlers.
  int handlers = 0;
  // Non-null while a request is pending. The creation calls only store the callback, and the test
  // decides when it runs through complete_environment() or complete_controller().
  ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* environment_done = nullptr;
  ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* controller_done = nullptr;
  struct Object* environment = nullptr;  // the one the pending controller is made from
  // Not counted as a reference; release_object() clears it so that it never points at a deleted
  // controller.
  struct Object* controller = nullptr;   // the last one made, while it lives
  HWND controller_parent = nullptr;
  ICoreWebView2WebResourceRequestedEventHandler* on_request = nullptr;
  ICoreWebView2WebMessageReceivedEventHandler* on_message = nullptr;
  ICoreWebView2MoveFocusRequestedEventHandler* on_focus = nullptr;
};

// One instance for the process, made on first use. It has no lock, so the editor and the test must
// not use it from two threads at once.
State& state() {
  static State s;
  return s;
}

void note(std::string call) {
  state().calls.push_back(std::move(call));
}

// Shows up twice, in the counter and in the call record, so a test can see between which expected
// calls it came. The caller gets a failure code.
HRESULT STDMETHODCALLTYPE unexpected(void*) {
  ++state().unexpected;
  note("unexpected call");
  return E_NOTIMPL;
}

// One stand-in object of any kind: the vtable pointer first, as COM lays it out.
struct Object {
  const void* vtable;
  // The reference that make() gives to its caller.
  ULONG refs = 1;
  // Owned: released together with the controller.
  struct Object* webview = nullptr;  // a controller's web view
  bool closed = false;
  std::string text;                   // a request's url, a message's text
  int number = 0;                     // a response's status, a focus request's reason
  std::string reason, headers, body;  // a response's
  // Owned: put_Response takes a reference, given back when replaced or when the arguments go.
  struct Object* response = nullptr;  // given to a request's arguments
  BOOL handled = FALSE;
};

// Builds a table with every slot set to unexpected(). It relies on the table being nothing but
// function pointers, so that its size divided by the pointer size is the number of slots. The
// caller then overwrites the slots it supports.
template <typename Vtbl>
Vtbl* fresh_vtable() {
  auto* v = new Vtbl;  // kept for the process
  auto** slots = reinterpret_cast<void**>(v);
  for (std::size_t i = 0; i < sizeof(Vtbl) / sizeof(void*); ++i)
    slots[i] = reinterpret_cast<void*>(&unexpected);
  return v;
}

// An interface pointer given to the editor is the Object's own address, so a cast is enough to get
// back to it.
Object* of(void* self) {
  return static_cast<Object*>(self);
}

// Declared early because release() and release_object() call each other.
void release_object(Object* o);

// Answers every interface id with the same object and, as COM requires, a new reference that the
// caller must release.
HRESULT STDMETHODCALLTYPE query(void* self, REFIID, void** out) {
  of(self)->refs++;
  *out = self;
  return S_OK;
}
ULONG STDMETHODCALLTYPE add_ref(void* self) {
  return ++of(self)->refs;
}
ULONG STDMETHODCALLTYPE release(void* self) {
  Object* o = of(self);
  // Read into a local because the object may be deleted before the return.
  const ULONG left = --o->refs;
  if (left == 0) release_object(o);
  return left;
}

// Fills the first three slots, which COM fixes as QueryInterface, AddRef and Release in that
// order. It must run after fresh_vtable(), which would overwrite them.
template <typename Vtbl>
void unknown_slots(Vtbl* v) {
  auto** slots = reinterpret_cast<void**>(v);
  slots[0] = reinterpret_cast<void*>(&query);
  slots[1] = reinterpret_cast<void*>(&add_ref);
  slots[2] = reinterpret_cast<void*>(&release);
}

// Creates an object with one reference, owned by the caller. Code that hands it to the editor
// through an out parameter passes that reference on; otherwise the caller must release it.
template <typename Vtbl>
Object* make(const Vtbl* vtable) {
  ++state().live;
  auto* o = new Object;
  o->vtable = vtable;
  return o;
}

// Gives back the three event handlers. Empty slots are skipped, so a second Close leaves the count
// unchanged.
void drop_handlers() {
  auto& s = state();
  const auto drop = [&](auto*& handler) {
    if (handler == nullptr) return;
    handler->lpVtbl->Release(handler);
    handler = nullptr;
    --s.handlers;
  };
  drop(s.on_request);
  drop(s.on_message);
  drop(s.on_focus);
}

// Runs when the last reference goes. Children are released first, which may delete them in turn.
// Event handlers are not touched here: only Close drops them, so a controller released without
// Close leaves its registered handlers in held_handlers().
void release_object(Object* o) {
  if (o->webview != nullptr) release(o->webview);
  if (o->response != nullptr) release(o->response);
  if (state().controller == o) state().controller = nullptr;
  --state().live;
  delete o;
}

// Stores an event handler with its own reference. Each event has a single slot, so a new
// registration replaces the previous one and the count stays the same; a null handler just empties
// the slot.
template <typename H>
void hold(H*& slot, H* handler) {
  if (slot != nullptr) {
    slot->lpVtbl->Release(slot);
    --state().handlers;
  }
  slot = handler;
  if (handler != nullptr) {
    handler->lpVtbl->AddRef(handler);
    ++state().handlers;
  }
}

// --- settings, web view, controller ---

HRESULT STDMETHODCALLTYPE settings_dev_tools(ICoreWebView2Settings*, BOOL enabled) {
  note("devtools " + std::to_string(enabled));
  return S_OK;
}
// The table is built on the first call and then shared by all objects of this kind; the other
// vtable functions work the same way. Slots not assigned here keep counting unexpected calls.
const ICoreWebView2SettingsVtbl* settings_vtable() {
  static auto* v = [] {
    auto* t = fresh_vtable<ICoreWebView2SettingsVtbl>();
    unknown_slots(t);
    t->put_AreDevToolsEnabled = &settings_dev_tools;
    return t;
  }();
  return v;
}

// Makes a new settings object on each call; the editor owns it and has to release it, or
// live_objects() stays up.
HRESULT STDMETHODCALLTYPE webview_settings(ICoreWebView2*, ICoreWebView2Settings** out) {
  *out = reinterpret_cast<ICoreWebView2Settings*>(make(settings_vtable()));
  return S_OK;
}
HRESULT STDMETHODCALLTYPE webview_navigate(ICoreWebView2*, LPCWSTR uri) {
  note("navigate " + narrow(uri));
  return S_OK;
}
// Records the script but never calls the completion handler, so nothing in the editor may wait for
// it.
HRESULT STDMETHODCALLTYPE webview_script(ICoreWebView2*, LPCWSTR script,
                                         ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler*) {
  note("script " + narrow(script));
  return S_OK;
}
HRESULT STDMETHODCALLTYPE webview_on_message(ICoreWebView2*,
                                             ICoreWebView2WebMessageReceivedEventHandler* handler,
                                             EventRegistrationToken* token) {
  note("on message");
  hold(state().on_message, handler);
  // The three events use the fixed tokens 1, 2 and 3. Removing a handler by token is not supported
  // and counts as an unexpected call.
  token->value = 1;
  return S_OK;
}
// Only recorded: request() calls the handler whatever filters were added. The context is written
// as its number.
HRESULT STDMETHODCALLTYPE webview_filter(ICoreWebView2*, const LPCWSTR uri,
                                         const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
  note("filter " + narrow(uri) + " " + std::to_string(static_cast<int>(context)));
  return S_OK;
}
HRESULT STDMETHODCALLTYPE webview_on_request(ICoreWebView2*,
                                             ICoreWebView2WebResourceRequestedEventHandler* handler,
                                             EventRegistrationToken* token) {
  note("on request");
  hold(state().on_request, handler);
  token->value = 2;
  return S_OK;
}
const ICoreWebView2Vtbl* webview_vtable() {
  static auto* v = [] {
    auto* t = fresh_vtable<ICoreWebView2Vtbl>();
    unknown_slots(t);
    t->get_Settings = &webview_settings;
    t->Navigate = &webview_navigate;
    t->AddScriptToExecuteOnDocumentCreated = &webview_script;
    t->add_WebMessageReceived = &webview_on_message;
    t->AddWebResourceRequestedFilter = &webview_filter;
    t->add_WebResourceRequested = &webview_on_request;
    return t;
  }();
  return v;
}

// Written as left, top, width and height: a rectangle from 10,20 to 110,70 reads "bounds 10 20 100
// 50".
HRESULT STDMETHODCALLTYPE controller_bounds(ICoreWebView2Controller*, RECT r) {
  note("bounds " + std::to_string(r.left) + " " + std::to_string(r.top) + " " +
       std::to_string(r.right - r.left) + " " + std::to_string(r.bottom - r.top));
  return S_OK;
}
HRESULT STDMETHODCALLTYPE controller_move_focus(ICoreWebView2Controller*,
                                                COREWEBVIEW2_MOVE_FOCUS_REASON reason) {
  note("move focus " + std::to_string(static_cast<int>(reason)));
  return S_OK;
}
HRESULT STDMETHODCALLTYPE controller_on_focus(ICoreWebView2Controller*,
                                              ICoreWebView2MoveFocusRequestedEventHandler* handler,
                                              EventRegistrationToken* token) {
  note("on move focus");
  hold(state().on_focus, handler);
  token->value = 3;
  return S_OK;
}
// Ends event delivery, including the two events registered on the web view, but the object lives
// on until its references are released.
HRESULT STDMETHODCALLTYPE controller_close(ICoreWebView2Controller* self) {
  Object* o = of(self);
  // Whether the windows the controller lives in were still there when it was closed.
  note(std::string("close") +
       (::IsWindow(state().controller_parent) ? " (host window alive)" : " (host window gone)"));
  o->closed = true;
  drop_handlers();
  return S_OK;
}
// Returns the same web view each time, with a reference added for the caller.
HRESULT STDMETHODCALLTYPE controller_webview(ICoreWebView2Controller* self, ICoreWebView2** out) {
  Object* o = of(self);
  add_ref(o->webview);
  *out = reinterpret_cast<ICoreWebView2*>(o->webview);
  return S_OK;
}
const ICoreWebView2ControllerVtbl* controller_vtable() {
  static auto* v = [] {
    auto* t = fresh_vtable<ICoreWebView2ControllerVtbl>();
    unknown_slots(t);
    t->put_Bounds = &controller_bounds;
    t->MoveFocus = &controller_move_focus;
    t->add_MoveFocusRequested = &controller_on_focus;
    t->Close = &controller_close;
    t->get_CoreWebView2 = &controller_webview;
    return t;
  }();
  return v;
}

// --- environment and responses ---

const ICoreWebView2WebResourceResponseVtbl* response_vtable() {
  // The editor needs only the reference counting of a response; request() reads its contents
  // straight from the Object.
  static auto* v = [] {
    auto* t = fresh_vtable<ICoreWebView2WebResourceResponseVtbl>();
    unknown_slots(t);
    return t;
  }();
  return v;
}

// Stores the request and returns at once; complete_controller() finishes it later.
HRESULT STDMETHODCALLTYPE
environment_controller(ICoreWebView2Environment* self, HWND parent,
                       ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) {
  auto& s = state();
  note("controller parent=" + hex(parent));
  // Set before the pending check, so even a refused request changes the parent that
  // controller_parent() reports.
  s.controller_parent = parent;
  // One request at a time. A refused one takes no references, so there is nothing to give back.
  if (s.controller_done != nullptr) return E_UNEXPECTED;
  done->lpVtbl->AddRef(done);
  ++s.handlers;
  s.controller_done = done;
  // Keeps the environment alive until the controller is completed, even if the editor releases its
  // own reference meanwhile.
  add_ref(self);
  s.environment = of(self);
  return S_OK;
}
// Copies everything at once, so the response does not depend on the stream afterwards. A null
// stream gives an empty body.
HRESULT STDMETHODCALLTYPE environment_response(ICoreWebView2Environment*, IStream* content, int status,
                                               LPCWSTR reason, LPCWSTR headers,
                                               ICoreWebView2WebResourceResponse** out) {
  Object* r = make(response_vtable());
  r->number = status;
  r->reason = narrow(reason);
  r->headers = narrow(headers);
  if (content != nullptr) {
    char buffer[4096];
    ULONG got = 0;
    // A read at the end of a stream may still report success, so a count of zero is what ends the
    // loop. A body of 5000 bytes arrives as 4096, then 904, then 0.
    while (SUCCEEDED(content->lpVtbl->Read(content, buffer, sizeof buffer, &got)) && got > 0)
      r->body.append(buffer, got);
  }
  *out = reinterpret_cast<ICoreWebView2WebResourceResponse*>(r);
  return S_OK;
}
const ICoreWebView2EnvironmentVtbl* environment_vtable() {
  static auto* v = [] {
    auto* t = fresh_vtable<ICoreWebView2EnvironmentVtbl>();
    unknown_slots(t);
    t->CreateCoreWebView2Controller = &environment_controller;
    t->CreateWebResourceResponse = &environment_response;
    return t;
  }();
  return v;
}

// --- event arguments ---

HRESULT STDMETHODCALLTYPE request_uri(ICoreWebView2WebResourceRequest* self, LPWSTR* out) {
  *out = hand_out(of(self)->text);
  return S_OK;
}
const ICoreWebView2WebResourceRequestVtbl* request_vtable() {
  static auto* v = [] {
    auto* t = fresh_vtable<ICoreWebView2WebResourceRequestVtbl>();
    unknown_slots(t);
    t->get_Uri = &request_uri;
    return t;
  }();
  return v;
}
// Makes a separate request object with its own copy of the url, which stays valid after the
// arguments are released.
HRESULT STDMETHODCALLTYPE requested_request(ICoreWebView2WebResourceRequestedEventArgs* self,
                                            ICoreWebView2WebResourceRequest** out) {
  Object* r = make(request_vtable());
  r->text = of(self)->text;
  *out = reinterpret_cast<ICoreWebView2WebResourceRequest*>(r);
  return S_OK;
}
// Takes its own reference, so the editor can release the response right after setting it and
// request() can still read it.
HRESULT STDMETHODCALLTYPE requested_response(ICoreWebView2WebResourceRequestedEventArgs* self,
                                             ICoreWebView2WebResourceResponse* response) {
  Object* o = of(self);
  if (o->response != nullptr) release(o->response);
  o->response = of(response);
  add_ref(response);
  return S_OK;
}
const ICoreWebView2WebResourceRequestedEventArgsVtbl* requested_vtable() {
  static auto* v = [] {
    auto* t = fresh_vtable<ICoreWebView2WebResourceRequestedEventArgsVtbl>();
    unknown_slots(t);
    t->get_Request = &requested_request;
    t->put_Response = &requested_response;
    return t;
  }();
  return v;
}

HRESULT STDMETHODCALLTYPE message_string(ICoreWebView2WebMessageReceivedEventArgs* self, LPWSTR* out) {
  *out = hand_out(of(self)->text);
  return S_OK;
}
const ICoreWebView2WebMessageReceivedEventArgsVtbl* message_vtable() {
  static auto* v = [] {
    auto* t = fresh_vtable<ICoreWebView2WebMessageReceivedEventArgsVtbl>();
    unknown_slots(t);
    t->TryGetWebMessageAsString = &message_string;
    return t;
  }();
  return v;
}

HRESULT STDMETHODCALLTYPE focus_reason(ICoreWebView2MoveFocusRequestedEventArgs* self,
                                       COREWEBVIEW2_MOVE_FOCUS_REASON* out) {
  *out = static_cast<COREWEBVIEW2_MOVE_FOCUS_REASON>(of(self)->number);
  return S_OK;
}
// Kept on the arguments, where move_focus_out() reads it after the handler returns.
HRESULT STDMETHODCALLTYPE focus_handled(ICoreWebView2MoveFocusRequestedEventArgs* self, BOOL handled) {
  of(self)->handled = handled;
  return S_OK;
}
const ICoreWebView2MoveFocusRequestedEventArgsVtbl* focus_vtable() {
  static auto* v = [] {
    auto* t = fresh_vtable<ICoreWebView2MoveFocusRequestedEventArgsVtbl>();
    unknown_slots(t);
    t->get_Reason = &focus_reason;
    t->put_Handled = &focus_handled;
    return t;
  }();
  return v;
}

}  // namespace

// The loader's entry points, as the editor calls them.
extern "C" HRESULT STDAPICALLTYPE
varnik_standin_create_environment(PCWSTR, PCWSTR folder, ICoreWebView2EnvironmentOptions* options,
                                  ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  auto& s = state();
  // Stays null when there are no options, which is then recorded as an empty text; CoTaskMemFree
  // accepts null.
  LPWSTR arguments = nullptr;
  if (options != nullptr) options->lpVtbl->get_AdditionalBrowserArguments(options, &arguments);
  note("environment folder=" + narrow(folder) + " arguments=" + narrow(arguments));
  ::CoTaskMemFree(arguments);
  // The call is recorded even when it is refused because another request is pending.
  if (s.environment_done != nullptr) return E_UNEXPECTED;
  done->lpVtbl->AddRef(done);
  ++s.handlers;
  s.environment_done = done;
  return S_OK;
}

extern "C" HRESULT STDAPICALLTYPE varnik_standin_browser_version(PCWSTR, LPWSTR* version) {
  // Without a runtime the editor gets a null version and the file-not-found error; otherwise it
  // gets a string to free.
  if (!state().behaviour.runtime_installed) {
    *version = nullptr;
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  }
  *version = hand_out("144.0.0.0 stand-in");
  return S_OK;
}

// Clears the record and sets the behaviour for the next test. Objects, handlers and pending
// requests stay, so whatever an earlier test left behind still shows in the counts.
void reset(const Behaviour& behaviour) {
  auto& s = state();
  s.behaviour = behaviour;
  s.calls.clear();
  s.unexpected = 0;
}

const std::vector<std::string>& calls() {
  return state().calls;
}

// Matches the start of the recorded text, so "navigate" counts navigations to every url and an
// empty prefix counts all calls.
std::size_t count(const std::string& prefix) {
  std::size_t n = 0;
  for (const auto& c : state().calls)
    n += c.starts_with(prefix) ? 1u : 0u;
  return n;
}

std::size_t unexpected_calls() {
  return state().unexpected;
}

// Runs the stored callback with the configured result and returns false when none was pending. On
// a failure result the editor receives a null environment.
bool complete_environment() {
  auto& s = state();
  // Emptied before the callback runs, so that the editor may ask for another environment from
  // inside it.
  auto* done = std::exchange(s.environment_done, nullptr);
  if (done == nullptr) return false;
  const HRESULT result = s.behaviour.environment_result;
  Object* environment = SUCCEEDED(result) ? make(environment_vtable()) : nullptr;
  done->lpVtbl->Invoke(done, result, reinterpret_cast<ICoreWebView2Environment*>(environment));
  done->lpVtbl->Release(done);
  --s.handlers;
  if (environment != nullptr) release(environment);  // the editor keeps its own reference
  return true;
}

// Completes the pending controller request with the given HRESULT. A success code creates a
// controller with its web view; a failure code passes null.
bool complete_controller(long result) {
  auto& s = state();
  auto* done = std::exchange(s.controller_done, nullptr);
  if (done == nullptr) return false;
  Object* controller = nullptr;
  if (SUCCEEDED(result)) {
    controller = make(controller_vtable());
    // The web view's first reference belongs to the controller, which releases it when it is
    // deleted.
    controller->webview = make(webview_vtable());
    s.controller = controller;
  }
  done->lpVtbl->Invoke(done, result, reinterpret_cast<ICoreWebView2Controller*>(controller));
  done->lpVtbl->Release(done);
  --s.handlers;
  // If the callback kept no reference, this deletes the controller and its web view.
  if (controller != nullptr) release(controller);
  if (s.environment != nullptr) release(std::exchange(s.environment, nullptr));
  return true;
}

HWND controller_parent() {
  return state().controller_parent;
}

// Plays a page request through the editor's handler and returns its answer. The answer stays at
// its defaults when no handler is registered or the handler sets no response.
Answer request(const std::string& url) {
  auto& s = state();
  Answer answer;
  if (s.on_request == nullptr) return answer;
  Object* args = make(requested_vtable());
  args->text = url;
  s.on_request->lpVtbl->Invoke(s.on_request, nullptr,
                               reinterpret_cast<ICoreWebView2WebResourceRequestedEventArgs*>(args));
  if (const Object* r = args->response) {
    // Copied before the arguments are released, since that may delete the response as well.
    answer = {true, r->number, r->reason, r->headers, r->body};
  }
  release(args);
  return answer;
}

// True means a handler was called, not that it accepted the message.
bool post_message(const std::string& text) {
  auto& s = state();
  if (s.on_message == nullptr) return false;
  Object* args = make(message_vtable());
  args->text = text;
  s.on_message->lpVtbl->Invoke(s.on_message, nullptr,
                               reinterpret_cast<ICoreWebView2WebMessageReceivedEventArgs*>(args));
  release(args);
  return true;
}

// False can mean either that no handler is registered or that the editor did not mark the request
// as handled.
bool move_focus_out(int reason) {
  auto& s = state();
  if (s.on_focus == nullptr) return false;
  Object* args = make(focus_vtable());
  args->number = reason;
  s.on_focus->lpVtbl->Invoke(s.on_focus, nullptr,
                             reinterpret_cast<ICoreWebView2MoveFocusRequestedEventArgs*>(args));
  const bool handled = args->handled != FALSE;
  release(args);
  return handled;
}

// Back at zero once every object has been released; after a teardown, a higher number points to a
// reference still held.
int live_objects() {
  return state().live;
}

// At most five: two pending completions and one handler for each of the three events.
int held_handlers() {
  return state().handlers;
}

}  // namespace varnik::test::webview
