#include "editor/helper/page_view.hpp"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtkx.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "editor/helper/web_context.hpp"
#include "editor/initialization_script.hpp"
#include "editor/page_message.hpp"
#include "log/debug_log.hpp"

namespace varnik::editor::helper {
namespace {

// The plug's size when its window's cannot be learnt (the editor's default size, as the plug-in
// has it); otherwise it takes that window's size, and follows it when the embedder resizes the plug.
constexpr int kPageWidth = 1180;
constexpr int kPageHeight = 660;
constexpr char kPageUrl[] = "varnik://localhost/";
constexpr char kMessageHandler[] = "varnik";
constexpr long kXEmbedRequestFocus = 3;

// The page posts through the names other editor hosts give it; here both lead to the one message
// handler. The handler is taken now, so a page that later replaces window.webkit cannot reroute it.
constexpr char kBridgeScript[] = R"js((function () {
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.varnik;
  if (!handler) return;
  function post(text) { handler.postMessage(String(text)); }
  window.ipc = { postMessage: post };
  window.chrome = window.chrome || {};
  window.chrome.webview = { postMessage: post };
})();
)js";

// WebKit slows or stops pages it deems hidden. The plug's window can be covered or unmapped by the
// host while the jam goes on, and the page must keep its connection and state current.
constexpr std::array<const char*, 3> kHiddenPageThrottling = {"HiddenPageDOMTimerThrottling",
                                                              "HiddenPageCSSAnimationSuspension",
                                                              "PageVisibilityBasedProcessSuppression"};

void add_script(WebKitUserContentManager* content, const std::string& source) {
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

void on_page_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  gchar* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  if (text == nullptr) return;
  handle_page_message(text);
  g_free(text);
}

// The view stays on the built-in page: outside addresses open in the user's browser through a
// page message, never in here.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const std::string_view uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri.starts_with(kPageUrl)) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// A page whose web process ended shows nothing until it is loaded again: it is reloaded once, with
// one line saying why. A web process that ends again within kReloadQuietTime is left ended (one line
// more), so that a page that kills its process is not reloaded in a loop.
constexpr gint64 kReloadQuietTime = 60 * G_USEC_PER_SEC;
constexpr char kLastReloadKey[] = "varnik-last-reload";

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;  // ours, on the way out
  const std::string why = reason == WEBKIT_WEB_PROCESS_CRASHED ? "it crashed" : "it used too much memory";
  const gint64 now = g_get_monotonic_time();
  const auto* last = static_cast<const gint64*>(g_object_get_data(G_OBJECT(view), kLastReloadKey));
  if (last != nullptr && now - *last < kReloadQuietTime) {
    log::debug_log().lib("editor helper: a page's web process ended again: " + why +
                         "; not reloaded (twice within 60 s)");
    return;
  }
  g_object_set_data_full(G_OBJECT(view), kLastReloadKey, g_memdup2(&now, sizeof now), &g_free);
  log::debug_log().lib("editor helper: a page's web process ended: " + why + "; reloading the page");
  webkit_web_view_reload(view);
}

WebKitSettings* page_settings() {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, TRUE);
  // The page is a few meters, a scope and forms. Painted on the CPU, each of its small updates
  // costs a small fraction of what compositing the whole page through GL does, and a machine whose
  // GL runs on the CPU (no GPU, a virtual display) pays that many times over.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    const std::string_view id = webkit_feature_get_identifier(feature);
    for (const char* name : kHiddenPageThrottling) {
      if (id == name) webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
  }
  webkit_feature_list_unref(features);
  return settings;
}

GtkWidget* make_web_view(std::uint16_t control_port, const std::string& token) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  add_script(content, kBridgeScript);
  add_script(content, initialization_script(control_port, token));
  const std::string signal = std::string("script-message-received::") + kMessageHandler;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(&on_page_message), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, kMessageHandler);
  WebKitSettings* settings = page_settings();
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shared_web_context(),
                                            "user-content-manager", content, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_signal_connect(view, "decide-policy", G_CALLBACK(&on_decide_policy), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(&on_web_process_terminated), nullptr);
  return view;
}

// Every click into the page asks the plug's embedder for the keyboard (XEmbed REQUEST_FOCUS), not
// only a click the plug believes it needs it for: GTK's plug asks only while it thinks it lacks
// the focus, and a host that moved its keyboard elsewhere in between (its window manager gave
// its top-level window the focus again) would keep the keys for itself.
gboolean on_page_pressed(GtkWidget*, GdkEventButton*, gpointer plug) {
  GdkWindow* socket = gtk_plug_get_socket_window(GTK_PLUG(plug));
  if (socket == nullptr) return FALSE;
  Display* display = GDK_WINDOW_XDISPLAY(socket);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = gdk_x11_window_get_xid(socket);
  event.xclient.message_type =
      gdk_x11_get_xatom_by_name_for_display(gdk_window_get_display(socket), "_XEMBED");
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(gtk_get_current_event_time());
  event.xclient.data.l[1] = kXEmbedRequestFocus;
  XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
  return FALSE;  // the page handles the click as ever
}

// Whether the plug's X11 window is a child of `window`: GTK falls back to a plain top-level window
// when the one it was given vanishes while it is being set up.
bool joined(GdkDisplay* display, GtkWidget* plug, std::uint64_t window) {
  GdkWindow* own = gtk_widget_get_window(plug);
  if (own == nullptr) return false;
  ::Window root = 0;
  ::Window parent = 0;
  ::Window* children = nullptr;
  unsigned int count = 0;
  gdk_x11_display_error_trap_push(display);
  const Status ok = XQueryTree(GDK_DISPLAY_XDISPLAY(display), gdk_x11_window_get_xid(own), &root, &parent,
                               &children, &count);
  const bool failed = gdk_x11_display_error_trap_pop(display) != 0;
  if (children != nullptr) XFree(children);
  return ok != 0 && !failed && parent == window;
}

// The size of X11 window `window`, or the default page size when it cannot be learnt.
std::pair<int, int> window_size(GdkDisplay* display, std::uint64_t window) {
  ::Window root = 0;
  int x = 0, y = 0;
  unsigned int width = 0, height = 0, border = 0, depth = 0;
  gdk_x11_display_error_trap_push(display);
  const Status ok = XGetGeometry(GDK_DISPLAY_XDISPLAY(display), static_cast<::Window>(window), &root, &x, &y,
                                 &width, &height, &border, &depth);
  const bool failed = gdk_x11_display_error_trap_pop(display) != 0;
  if (ok == 0 || failed || width == 0 || height == 0) return {kPageWidth, kPageHeight};
  return {static_cast<int>(width), static_cast<int>(height)};
}

std::string x_error_text(GdkDisplay* display, int code) {
  std::array<char, 128> text{};
  XGetErrorText(GDK_DISPLAY_XDISPLAY(display), code, text.data(), static_cast<int>(text.size()));
  return "X error " + std::to_string(code) + " (" + text.data() + ")";
}

}  // namespace

namespace {

// The pages whose plugs are alive, for the event filter. Main thread.
std::vector<PageView*>& live_pages() {
  static std::vector<PageView*> pages;
  return pages;
}

}  // namespace

PageView::PageView(GtkWidget* plug, GoneHandler on_gone) : plug_(plug), on_gone_(std::move(on_gone)) {
  destroy_handler_ = g_signal_connect(plug_, "destroy", G_CALLBACK(&on_plug_destroyed), this);
  static const bool filtering = [] {
    gdk_window_add_filter(nullptr, &PageView::on_x_event, nullptr);
    return true;
  }();
  (void)filtering;
  live_pages().push_back(this);
}

PageView::~PageView() {
  std::erase(live_pages(), this);
  if (plug_ == nullptr) return;
  g_signal_handler_disconnect(plug_, destroy_handler_);
  gtk_widget_destroy(plug_);
}

GdkFilterReturn PageView::on_x_event(GdkXEvent* native, GdkEvent*, gpointer) {
  const auto* event = static_cast<const XEvent*>(native);
  if (event->type != DestroyNotify) return GDK_FILTER_CONTINUE;
  const auto pages = live_pages();  // destroying a plug may delete its page
  for (PageView* page : pages) {
    if (page->plug_ == nullptr || page->plug_window_ == 0 ||
        page->plug_window_ != event->xdestroywindow.window)
      continue;
    // The plug's window is gone already: GTK's destroying it again fails, unseen.
    GdkDisplay* display = gtk_widget_get_display(page->plug_);
    gdk_x11_display_error_trap_push(display);
    gtk_widget_destroy(page->plug_);
    gdk_x11_display_error_trap_pop_ignored(display);
    return GDK_FILTER_REMOVE;
  }
  return GDK_FILTER_CONTINUE;
}

bool PageView::set_shown(bool shown) {
  if (plug_ == nullptr || web_view_ == nullptr || shown == shown_) return false;
  shown_ = shown;
  if (!shown) {
    // Unmapping takes the plug's focus from the view; it gets it back with the view.
    refocus_ = gtk_window_get_focus(GTK_WINDOW(plug_)) == web_view_;
    gtk_widget_set_child_visible(web_view_, FALSE);
    return true;
  }
  gtk_widget_set_child_visible(web_view_, TRUE);
  if (refocus_) gtk_widget_grab_focus(web_view_);
  refocus_ = false;
  return true;
}

void PageView::on_plug_destroyed(GtkWidget*, gpointer self) {
  auto* page = static_cast<PageView*>(self);
  page->plug_ = nullptr;
  page->plug_window_ = 0;
  page->on_gone_(page);  // may delete the page
}

common::Result<std::unique_ptr<PageView>, std::string> PageView::open(std::uint16_t control_port,
                                                                      const std::string& token,
                                                                      std::uint64_t window,
                                                                      GoneHandler on_gone) {
  GdkDisplay* display = gdk_display_get_default();
  // An X11 window id fits in 29 bits; a larger number cannot name one.
  if (window > 0x1FFF'FFFF) return std::string("no X11 window ") + std::to_string(window);

  gdk_x11_display_error_trap_push(display);
  GtkWidget* plug = gtk_plug_new_for_display(display, static_cast<::Window>(window));
  if (gtk_plug_get_socket_window(GTK_PLUG(plug)) == nullptr) {
    gtk_widget_destroy(plug);
    gdk_x11_display_error_trap_pop_ignored(display);
    return std::string("no X11 window ") + std::to_string(window);
  }
  std::unique_ptr<PageView> page(new PageView(plug, std::move(on_gone)));
  const auto [width, height] = window_size(display, window);
  gtk_window_set_default_size(GTK_WINDOW(plug), width, height);
  GtkWidget* view = make_web_view(control_port, token);
  g_signal_connect(view, "button-press-event", G_CALLBACK(&on_page_pressed), plug);
  gtk_container_add(GTK_CONTAINER(plug), view);
  page->web_view_ = view;
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), kPageUrl);
  gtk_widget_show_all(plug);
  gdk_display_sync(display);
  const int error = gdk_x11_display_error_trap_pop(display);
  if (error != 0) return x_error_text(display, error);
  if (!joined(display, plug, window))
    return std::string("could not join X11 window ") + std::to_string(window);
  page->plug_window_ = gdk_x11_window_get_xid(gtk_widget_get_window(plug));
  return page;
}

}  // namespace varnik::editor::helper
