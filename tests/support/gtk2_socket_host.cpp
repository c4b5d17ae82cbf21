// varnik-gtk2-socket-host: the plug-in's editor in a GTK 2 host window, the way GTK 2 DAWs show
// one: the view's window goes into a GtkSocket inside a GtkWindow, and every close destroys that
// socket right after the view's removed() while every open makes a new one. It runs varnik-host's
// editor steps (open, close, destroy, wait, click, type, key, shot, hide and show of its window) on
// GTK's main loop, which also serves the view's run loop, and counts the key presses that reached
// the host's own handling instead of going on to the editor through the socket. Two steps of its
// own: "grab" puts up a popup window holding a GTK grab, as a DAW's context menu does (its socket
// then tells the plug a modality began), and "ungrab" takes it away.
//
//   varnik-gtk2-socket-host PLUGIN --editor STEPS
//
// Prints "key press for the host: NAME" for each such key and, at the end,
// "N key presses reached the host". GTK's warnings go to standard error as usual.

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "varnik_host/editor_session.hpp"
#include "varnik_host/vst3_module.hpp"

namespace varnik::test {
namespace {

using namespace Steinberg;
using tools::EditorStep;

// The view's descriptor handlers and timers as sources of GTK's main loop.
class GlibRunLoop final : public Linux::IRunLoop {
 public:
  tresult PLUGIN_API queryInterface(const TUID interface_id, void** obj) override {
    if (FUnknownPrivate::iidEqual(interface_id, Linux::IRunLoop::iid) ||
        FUnknownPrivate::iidEqual(interface_id, FUnknown::iid)) {
      *obj = this;
      return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
  }
  uint32 PLUGIN_API addRef() override { return 1; }
  uint32 PLUGIN_API release() override { return 1; }

  tresult PLUGIN_API registerEventHandler(Linux::IEventHandler* handler, Linux::FileDescriptor fd) override {
    if (handler == nullptr || fd < 0) return kInvalidArgument;
    handler->addRef();
    auto& source = sources_.emplace_back(Source{handler, nullptr, fd, 0});
    source.id = g_unix_fd_add(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), &on_fd, &source);
    return kResultOk;
  }
  tresult PLUGIN_API unregisterEventHandler(Linux::IEventHandler* handler) override {
    return remove([&](const Source& s) { return s.events == handler; });
  }
  tresult PLUGIN_API registerTimer(Linux::ITimerHandler* handler, Linux::TimerInterval ms) override {
    if (handler == nullptr || ms == 0) return kInvalidArgument;
    handler->addRef();
    auto& source = sources_.emplace_back(Source{nullptr, handler, -1, 0});
    source.id = g_timeout_add(static_cast<guint>(ms), &on_timer, &source);
    return kResultOk;
  }
  tresult PLUGIN_API unregisterTimer(Linux::ITimerHandler* handler) override {
    return remove([&](const Source& s) { return s.timer == handler; });
  }

 private:
  struct Source {
    Linux::IEventHandler* events;
    Linux::ITimerHandler* timer;
    int fd;
    guint id;
  };

  // The handler may unregister itself (freeing the source) from inside the call.
  static gboolean on_fd(gint, GIOCondition, gpointer data) {
    const auto* source = static_cast<const Source*>(data);
    source->events->onFDIsSet(source->fd);
    return G_SOURCE_CONTINUE;
  }
  static gboolean on_timer(gpointer data) {
    static_cast<const Source*>(data)->timer->onTimer();
    return G_SOURCE_CONTINUE;
  }

  template <typename Match>
  tresult remove(Match match) {
    bool found = false;
    for (auto it = sources_.begin(); it != sources_.end();) {
      if (!match(*it)) {
        ++it;
        continue;
      }
      g_source_remove(it->id);
      if (it->events != nullptr) it->events->release();
      if (it->timer != nullptr) it->timer->release();
      it = sources_.erase(it);
      found = true;
    }
    return found ? kResultOk : kInvalidArgument;
  }

  std::list<Source> sources_;  // stable addresses for the sources' callbacks
};

class Frame final : public IPlugFrame {
 public:
  explicit Frame(GlibRunLoop& loop) : loop_(loop) {}
  tresult PLUGIN_API queryInterface(const TUID interface_id, void** obj) override {
    if (FUnknownPrivate::iidEqual(interface_id, IPlugFrame::iid) ||
        FUnknownPrivate::iidEqual(interface_id, FUnknown::iid)) {
      *obj = static_cast<IPlugFrame*>(this);
      return kResultOk;
    }
    if (FUnknownPrivate::iidEqual(interface_id, Linux::IRunLoop::iid)) {
      *obj = &loop_;
      return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
  }
  uint32 PLUGIN_API addRef() override { return 1; }
  uint32 PLUGIN_API release() override { return 1; }
  tresult PLUGIN_API resizeView(IPlugView*, ViewRect*) override { return kResultFalse; }

 private:
  GlibRunLoop& loop_;
};

int host_key_presses = 0;

// Runs after the window's own handler, so only for keys that no widget (the socket among them)
// took: the ones a DAW would turn into its shortcuts.
gboolean on_host_key(GtkWidget*, GdkEventKey* event, gpointer) {
  ++host_key_presses;
  const char* name = gdk_keyval_name(event->keyval);
  std::printf("varnik-gtk2-socket-host: key press for the host: %s\n", name != nullptr ? name : "?");
  std::fflush(stdout);
  return TRUE;
}

gboolean quit_loop(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

void run_for(double seconds) {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_timeout_add(static_cast<guint>(seconds * 1000), &quit_loop, loop);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
}

void fake_key(Display* display, KeySym symbol) {
  const KeyCode code = XKeysymToKeycode(display, symbol);
  if (code == 0) return;
  XTestFakeKeyEvent(display, code, True, CurrentTime);
  XTestFakeKeyEvent(display, code, False, CurrentTime);
  XSync(display, False);
}

// A step of this host's own, or one of varnik-host's.
struct Step {
  enum class Own { Editor, Grab, Ungrab } own = Own::Editor;
  EditorStep editor;
};

common::Result<std::vector<Step>, std::string> parse_steps(const std::string& script) {
  std::vector<Step> steps;
  std::size_t start = 0;
  while (start <= script.size()) {
    const auto comma = script.find(',', start);
    const std::string word =
        script.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    Step step;
    if (word == "grab" || word == "ungrab") {
      step.own = word == "grab" ? Step::Own::Grab : Step::Own::Ungrab;
    } else {
      auto parsed = tools::parse_editor_script(word);
      if (!parsed.ok()) return parsed.error();
      if (parsed.value().size() != 1) return "bad editor step '" + word + "'";
      step.editor = parsed.value().front();
    }
    steps.push_back(step);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return steps;
}

bool save_png(GtkWidget* window, const std::string& file) {
  GdkPixbuf* shot = gdk_pixbuf_get_from_drawable(nullptr, gtk_widget_get_window(window), nullptr, 0, 0, 0, 0,
                                                 tools::kEditorWindowWidth, tools::kEditorWindowHeight);
  if (shot == nullptr) return false;
  const bool ok = gdk_pixbuf_save(shot, file.c_str(), "png", nullptr, nullptr) != FALSE;
  g_object_unref(shot);
  return ok;
}

// The editor's view and the socket it lives in while open.
struct OpenEditor {
  IPlugView* view = nullptr;
  GtkWidget* socket = nullptr;  // one reference of ours, so GTK destroying it first is harmless
};

int run(tools::HostedEffect& effect, const std::vector<Step>& steps) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "varnik-gtk2-socket-host");
  gtk_window_set_default_size(GTK_WINDOW(window), tools::kEditorWindowWidth, tools::kEditorWindowHeight);
  GtkWidget* box = gtk_vbox_new(FALSE, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  g_signal_connect_after(window, "key-press-event", G_CALLBACK(&on_host_key), nullptr);
  gtk_widget_show_all(window);
  run_for(0.5);

  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  GlibRunLoop loop;
  Frame frame(loop);
  OpenEditor open;

  const auto close = [&](bool destroy_first) {
    if (open.view == nullptr) return;
    if (destroy_first) gtk_widget_destroy(open.socket);
    open.view->removed();
    open.view->setFrame(nullptr);
    open.view->release();
    if (!destroy_first) gtk_widget_destroy(open.socket);
    g_object_unref(open.socket);
    open = {};
  };

  GtkWidget* menu = nullptr;  // the popup holding the grab
  int status = 0;
  for (const Step& own : steps) {
    if (own.own == Step::Own::Grab && menu == nullptr) {
      menu = gtk_window_new(GTK_WINDOW_POPUP);
      gtk_window_set_default_size(GTK_WINDOW(menu), 40, 40);
      gtk_widget_show(menu);
      gtk_grab_add(menu);
      continue;
    }
    if (own.own == Step::Own::Ungrab && menu != nullptr) {
      gtk_grab_remove(menu);
      gtk_widget_destroy(menu);
      menu = nullptr;
      continue;
    }
    if (own.own != Step::Own::Editor) continue;
    const EditorStep& step = own.editor;
    using K = EditorStep::Kind;
    switch (step.kind) {
      case K::Open: {
        if (open.view != nullptr) break;
        open.view = effect.create_view();
        if (open.view == nullptr ||
            open.view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID) != kResultTrue) {
          std::fprintf(stderr, "varnik-gtk2-socket-host: the plug-in offers no X11 editor\n");
          return 1;
        }
        open.socket = gtk_socket_new();
        g_object_ref(open.socket);
        gtk_widget_set_size_request(open.socket, tools::kEditorWindowWidth, tools::kEditorWindowHeight);
        gtk_box_pack_start(GTK_BOX(box), open.socket, TRUE, TRUE, 0);
        gtk_widget_show(open.socket);
        gtk_widget_realize(open.socket);
        const auto id = static_cast<std::uintptr_t>(gtk_socket_get_id(GTK_SOCKET(open.socket)));
        gdk_display_sync(gdk_display_get_default());
        open.view->setFrame(&frame);
        if (open.view->attached(reinterpret_cast<void*>(id), kPlatformTypeX11EmbedWindowID) != kResultOk)
          std::fprintf(stderr, "varnik-gtk2-socket-host: the editor refused its window\n");
        break;
      }
      case K::Close:
      case K::Destroy:
        close(step.kind == K::Destroy);
        break;
      case K::Wait:
        run_for(step.seconds);
        break;
      case K::Shot:
        if (!save_png(window, step.text)) {
          std::fprintf(stderr, "varnik-gtk2-socket-host: cannot save %s\n", step.text.c_str());
          status = 1;
        }
        break;
      case K::Click: {
        int x = 0, y = 0;
        ::Window child = 0;
        XTranslateCoordinates(display, GDK_WINDOW_XID(gtk_widget_get_window(window)),
                              DefaultRootWindow(display), step.x, step.y, &x, &y, &child);
        XTestFakeMotionEvent(display, DefaultScreen(display), x, y, CurrentTime);
        XTestFakeButtonEvent(display, 1, True, CurrentTime);
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
        XSync(display, False);
        break;
      }
      case K::Type:
        for (const char c : step.text) {
          const char name[2] = {c, '\0'};
          fake_key(display, c == ' ' ? XK_space : XStringToKeysym(name));
        }
        break;
      case K::Key:
        fake_key(display, XStringToKeysym(step.text.c_str()));
        break;
      case K::Hide:
        gtk_widget_hide(window);  // as a DAW closes its plug-in window: the view stays attached
        break;
      case K::Show:
        gtk_widget_show(window);
        break;
    }
  }
  if (menu != nullptr) gtk_widget_destroy(menu);
  close(false);
  run_for(0.5);
  gtk_widget_destroy(window);
  std::printf("varnik-gtk2-socket-host: %d key presses reached the host\n", host_key_presses);
  return status;
}

int main_(int argc, char** argv) {
  if (argc != 4 || std::string_view(argv[2]) != "--editor") {
    std::fprintf(stderr, "usage: varnik-gtk2-socket-host PLUGIN --editor STEPS\n");
    return 2;
  }
  const auto steps = parse_steps(argv[3]);
  if (!steps.ok()) {
    std::fprintf(stderr, "varnik-gtk2-socket-host: %s\n", steps.error().c_str());
    return 2;
  }
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "varnik-gtk2-socket-host: no X display (DISPLAY)\n");
    return 1;
  }
  auto module = tools::Vst3Module::load(argv[1]);
  if (!module.ok()) {
    std::fprintf(stderr, "varnik-gtk2-socket-host: %s\n", module.error().c_str());
    return 1;
  }
  auto effect = module.value()->create();
  if (!effect.ok() || !effect.value()->start(48000, 512)) {
    std::fprintf(stderr, "varnik-gtk2-socket-host: the effect would not start\n");
    return 1;
  }
  const int status = run(*effect.value(), steps.value());
  effect.value()->stop();
  std::fflush(stdout);
  return status;
}

}  // namespace
}  // namespace varnik::test

int main(int argc, char** argv) {
  return varnik::test::main_(argc, argv);
}
