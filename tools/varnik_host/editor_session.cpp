/*
 * Plays a list of editor steps against hosted plug-in instances on an X display: it opens their
 * views in windows, fakes mouse and keyboard input and saves screenshots. Each view is handed a
 * frame, and through it finds the run loop where it registers timers and descriptors. Those
 * callbacks run while the session is inside the loop, which happens in a wait step and after a
 * click; during other steps they stay pending. The loop, the frame and the display must therefore
 * outlive every open view, so views are closed before the display at the end.
 */
#include "varnik_host/editor_session.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <dlfcn.h>
#include <png.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace varnik::tools {
namespace {

using namespace Steinberg;
using Clock = std::chrono::steady_clock;

// How long a click waits for the editor to take the keyboard.
constexpr auto kFocusPatience = std::chrono::seconds(2);

// Reference counting for the host's own objects, which outlive every use by the plug-in.
template <typename Interface>
class HostObject : public Interface {
 public:
  // A constant count: these objects live on the session's stack, so a release by the plug-in must
  // never delete them.
  uint32 PLUGIN_API addRef() override { return 1; }
  uint32 PLUGIN_API release() override { return 1; }
};

// Descriptor handlers and timers, run while the session waits, as a DAW's UI loop runs them.
class RunLoop final : public HostObject<Linux::IRunLoop> {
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
  tresult PLUGIN_API registerEventHandler(Linux::IEventHandler* handler, Linux::FileDescriptor fd) override {
    if (handler == nullptr || fd < 0) return kInvalidArgument;
    // The list holds a reference of its own for each entry, given back in remove().
    handler->addRef();
    handlers_.push_back({handler, fd});
    return kResultOk;
  }
  tresult PLUGIN_API unregisterEventHandler(Linux::IEventHandler* handler) override {
    return remove(handlers_, handler);
  }
  tresult PLUGIN_API registerTimer(Linux::ITimerHandler* handler, Linux::TimerInterval ms) override {
    // An interval of 0 would always be due and keep run() from ever sleeping.
    if (handler == nullptr || ms == 0) return kInvalidArgument;
    handler->addRef();
    timers_.push_back({handler, std::chrono::milliseconds(ms), Clock::now() + std::chrono::milliseconds(ms)});
    return kResultOk;
  }
  tresult PLUGIN_API unregisterTimer(Linux::ITimerHandler* handler) override {
    return remove(timers_, handler);
  }

  // Serves handlers and timers until `until`; `host` is the host's own display, drained too.
  void run(Clock::time_point until, Display* host) {
    for (;;) {
      const auto now = Clock::now();
      // Goes by index and reads the size afresh each time, because a callback may add or remove
      // timers and so invalidate iterators and references.
      for (std::size_t i = 0; i < timers_.size(); ++i) {
        if (timers_[i].due > now) continue;
        // Set before the call, since afterwards index i may be another timer. The next due time
        // counts from now, so missed ticks are not made up: a 10 ms timer served 35 ms late fires
        // once, then again 10 ms later.
        timers_[i].due = now + timers_[i].every;
        auto* handler = timers_[i].handler;
        handler->onTimer();  // may unregister timers
      }
      // The events are thrown away, but they must be read: left queued on the connection, they
      // would make its descriptor readable and poll() return at once.
      while (XPending(host) > 0) {
        XEvent event;
        XNextEvent(host, &event);
      }
      // Checked after the timers, so even a wait of 0 seconds serves those already due;
      // descriptors are not polled in that case.
      if (now >= until) return;
      auto wake = until;
      for (const auto& t : timers_)
        wake = std::min(wake, t.due);
      std::vector<pollfd> fds;
      for (const auto& h : handlers_)
        fds.push_back({h.fd, POLLIN, 0});
      fds.push_back({ConnectionNumber(host), POLLIN, 0});
      // The cast drops fractions, so 0.4 ms left becomes 0 and the loop polls without sleeping
      // until the time comes. A time already past is raised to 0, because poll() takes a negative
      // timeout as endless.
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(wake - Clock::now()).count();
      ::poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(0, wait)));
      // A copy, as callbacks may change handlers_; its indexes match those of `fds`, whose extra
      // last entry is the host's display.
      const auto ready = handlers_;
      for (std::size_t i = 0; i < ready.size() && i + 1 < fds.size(); ++i) {
        if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        // An earlier callback in this round may have unregistered this handler and dropped our
        // reference, so it is looked up again before the call.
        const bool still = std::any_of(handlers_.begin(), handlers_.end(),
                                       [&](const Handler& h) { return h.handler == ready[i].handler; });
        if (still) ready[i].handler->onFDIsSet(ready[i].fd);
      }
    }
  }

  bool empty() const noexcept { return handlers_.empty() && timers_.empty(); }

 private:
  struct Handler {
    Linux::IEventHandler* handler;
    int fd;
  };
  struct Timer {
    Linux::ITimerHandler* handler;
    std::chrono::milliseconds every;
    Clock::time_point due;
  };
  // Removes every entry of the handler, with one release for each: a handler registered for two
  // descriptors loses both in one call. An unknown handler gives kInvalidArgument.
  template <typename List, typename H>
  static tresult remove(List& list, H* handler) {
    const auto before = list.size();
    for (auto it = list.begin(); it != list.end();) {
      if (it->handler == handler) {
        it->handler->release();
        it = list.erase(it);
      } else {
        ++it;
      }
    }
    return list.size() != before ? kResultOk : kInvalidArgument;
  }

  std::vector<Handler> handlers_;
  std::vector<Timer> timers_;
};

class Frame final : public HostObject<IPlugFrame> {
 public:
  explicit Frame(RunLoop& loop) : loop_(loop) {}
  tresult PLUGIN_API queryInterface(const TUID interface_id, void** obj) override {
    if (FUnknownPrivate::iidEqual(interface_id, IPlugFrame::iid) ||
        FUnknownPrivate::iidEqual(interface_id, FUnknown::iid)) {
      *obj = static_cast<IPlugFrame*>(this);
      return kResultOk;
    }
    // This is how a view reaches the run loop: it asks its frame for the interface and gets a
    // separate object.
    if (FUnknownPrivate::iidEqual(interface_id, Linux::IRunLoop::iid)) {
      *obj = &loop_;
      return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
  }
  // Every resize is refused: screenshots and the script's click limits count on the fixed window
  // size.
  tresult PLUGIN_API resizeView(IPlugView*, ViewRect*) override { return kResultFalse; }

 private:
  RunLoop& loop_;
};

// One instance's editor window.
struct Window_ {
  HostedEffect* effect = nullptr;
  // Null while the editor is closed, as `window` is then 0; the steps test these to skip closed
  // editors.
  IPlugView* view = nullptr;
  Window window = 0;
};

bool save_png(Display* display, Window window, const std::string& file) {
  XImage* image =
      XGetImage(display, window, 0, 0, kEditorWindowWidth, kEditorWindowHeight, AllPlanes, ZPixmap);
  if (image == nullptr) return false;
  std::FILE* out = std::fopen(file.c_str(), "wb");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  bool ok = out != nullptr && info != nullptr && setjmp(png_jmpbuf(png)) == 0;
  if (ok) {
    png_init_io(png, out);
    png_set_IHDR(png, info, kEditorWindowWidth, kEditorWindowHeight, 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_byte> row(3 * static_cast<std::size_t>(kEditorWindowWidth));
    for (int y = 0; y < kEditorWindowHeight; ++y) {
      for (int x = 0; x < kEditorWindowWidth; ++x) {
        const unsigned long pixel = XGetPixel(image, x, y);
        const auto at = 3 * static_cast<std::size_t>(x);
        // The shifts expect red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7: pixel
        // 0x336699 gives the bytes 0x33, 0x66, 0x99.
        row[at] = static_cast<png_byte>((pixel & image->red_mask) >> 16);
        row[at + 1] = static_cast<png_byte>((pixel & image->green_mask) >> 8);
        row[at + 2] = static_cast<png_byte>(pixel & image->blue_mask);
      }
      png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
  }
  png_destroy_write_struct(&png, &info);
  // Buffered data may fail to reach the disk as late as fclose(), so its result counts. It stands
  // before `ok` so that the file is closed after a failure too.
  if (out != nullptr) ok = std::fclose(out) == 0 && ok;
  XDestroyImage(image);
  return ok;
}

void fake_key(Display* display, KeySym symbol) {
  const KeyCode code = XKeysymToKeycode(display, symbol);
  // No key of the current keyboard map carries the symbol, so nothing is typed.
  if (code == 0) return;
  // A symbol on its key's second level (capitals, most punctuation) is typed with Shift held.
  const bool second_level =
      XkbKeycodeToKeysym(display, code, 0, 0) != symbol && XkbKeycodeToKeysym(display, code, 0, 1) == symbol;
  const KeyCode shift = second_level ? XKeysymToKeycode(display, XK_Shift_L) : 0;
  if (shift != 0) XTestFakeKeyEvent(display, shift, True, CurrentTime);
  XTestFakeKeyEvent(display, code, True, CurrentTime);
  XTestFakeKeyEvent(display, code, False, CurrentTime);
  if (shift != 0) XTestFakeKeyEvent(display, shift, False, CurrentTime);
  XSync(display, False);
}

// The key symbol of a character to type: printable ASCII characters are their own symbols.
KeySym symbol_of(char c) {
  // Unsigned first, so that bytes from 0x80 up, such as those of UTF-8 text, fall outside the
  // range instead of turning negative.
  const auto code = static_cast<unsigned char>(c);
  return code >= 0x20 && code < 0x7f ? static_cast<KeySym>(code) : NoSymbol;
}

// Whether the keyboard focus is `window` or a window inside it.
bool focus_within(Display* display, Window window) {
  Window focus = None;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  // Climbs from the focused window through its parents, since the plug-in may give the focus to a
  // child of its own. None and PointerRoot are special values, not windows to query.
  while (focus != None && focus != PointerRoot) {
    if (focus == window) return true;
    Window root = None, parent = None;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, focus, &root, &parent, &children, &count) == 0) return false;
    if (children != nullptr) XFree(children);
    if (parent == root) return false;
    focus = parent;
  }
  return false;
}

void load_gtk2() {
  // RTLD_GLOBAL offers GTK's symbols to libraries loaded later. The handle is never closed, so GTK
  // stays in the process; a failure to load is reported but does not stop the session.
  void* gtk = ::dlopen("libgtk-x11-2.0.so.0", RTLD_NOW | RTLD_GLOBAL);
  if (gtk == nullptr) {
    std::fprintf(stderr, "varnik-host: cannot load GTK 2: %s\n", ::dlerror());
    return;
  }
  using Init = int (*)(int*, char***);
  if (auto init = reinterpret_cast<Init>(::dlsym(gtk, "gtk_init_check"));
      init != nullptr && init(nullptr, nullptr) != 0)
    std::fprintf(stderr, "varnik-host: GTK 2 loaded and initialised\n");
}

}  // namespace

int run_editor_session(const std::vector<HostedEffect*>& effects, const std::vector<EditorStep>& steps,
                       bool with_gtk2) {
  if (with_gtk2) load_gtk2();
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "varnik-host: no X display for the editor (DISPLAY)\n");
    return 1;
  }
  RunLoop loop;
  Frame frame(loop);
  std::vector<Window_> windows;
  for (auto* effect : effects)
    windows.push_back({effect, nullptr, 0});

  // Closes in one of two orders. With `destroy_first` the window vanishes while the view is still
  // attached to it; otherwise the view is removed first and the window follows. A closed editor is
  // left alone, so closing twice does no harm.
  const auto close = [&](Window_& w, bool destroy_first) {
    if (w.view == nullptr) return;
    if (destroy_first) {
      XDestroyWindow(display, w.window);
      XSync(display, False);
    }
    w.view->removed();
    w.view->setFrame(nullptr);
    w.view->release();
    w.view = nullptr;
    if (!destroy_first) XDestroyWindow(display, w.window);
    XSync(display, False);
    w.window = 0;
  };

  int status = 0;
  for (const EditorStep& step : steps) {
    using K = EditorStep::Kind;
    switch (step.kind) {
      case K::Open:
        for (std::size_t k = 0; k < windows.size(); ++k) {
          auto& w = windows[k];
          // An editor already open keeps its view; one closed earlier gets a new view and window.
          if (w.view != nullptr) continue;
          w.view = w.effect->create_view();
          if (w.view == nullptr ||
              w.view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID) != kResultTrue) {
            std::fprintf(stderr, "varnik-host: the plug-in offers no X11 editor\n");
            return 1;
          }
          const int at = static_cast<int>(k) * 40;
          w.window = XCreateSimpleWindow(display, DefaultRootWindow(display), at, at, kEditorWindowWidth,
                                         kEditorWindowHeight, 0, 0, 0);
          XStoreName(display, w.window, ("varnik-host editor " + std::to_string(k + 1)).c_str());
          XMapWindow(display, w.window);
          // The server must know the window before the plug-in gets its id, which it may use over
          // a connection of its own.
          XSync(display, False);
          // Set before attached(), so that the view can already find the run loop while it
          // attaches.
          w.view->setFrame(&frame);
          if (w.view->attached(reinterpret_cast<void*>(w.window), kPlatformTypeX11EmbedWindowID) != kResultOk)
            std::fprintf(stderr, "varnik-host: the editor refused its window\n");
        }
        break;
      case K::Close:
      case K::Destroy:
        for (auto& w : windows)
          close(w, step.kind == K::Destroy);
        break;
      case K::Wait:
        loop.run(Clock::now() + std::chrono::microseconds(static_cast<long long>(step.seconds * 1e6)),
                 display);
        break;
      case K::Shot:
        for (std::size_t k = 0; k < windows.size(); ++k) {
          if (windows[k].window == 0) continue;
          std::string file = step.text;
          if (k > 0) {
            // The first instance keeps the given name and later ones get a number before the
            // extension: "shot.png" becomes "shot-2.png" for the second.
            const auto dot = file.rfind('.');
            file.insert(dot == std::string::npos ? file.size() : dot, "-" + std::to_string(k + 1));
          }
          if (!save_png(display, windows[k].window, file)) {
            std::fprintf(stderr, "varnik-host: cannot save %s\n", file.c_str());
            // A failed shot does not stop the script; the remaining steps run and the session
            // returns 1 at the end.
            status = 1;
          }
        }
        break;
      case K::Click: {
        if (windows.empty() || windows[0].window == 0) break;
        int x = 0, y = 0;
        Window child;
        // Fake motion takes screen coordinates, so the point is translated from the first editor's
        // window, the one that clicks go to.
        XTranslateCoordinates(display, windows[0].window, DefaultRootWindow(display), step.x, step.y, &x, &y,
                              &child);
        XTestFakeMotionEvent(display, DefaultScreen(display), x, y, CurrentTime);
        XTestFakeButtonEvent(display, 1, True, CurrentTime);
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
        XSync(display, False);
        // The page asks for the keyboard when clicked, through the editor, which this loop runs:
        // keys typed before the focus has moved would go to whatever had it.
        const auto until = Clock::now() + kFocusPatience;
        // Runs the loop in 10 ms slices, so the wait ends soon after the focus arrives. If it
        // never does, the script goes on after two seconds without an error.
        while (!focus_within(display, windows[0].window) && Clock::now() < until)
          loop.run(Clock::now() + std::chrono::milliseconds(10), display);
        break;
      }
      case K::Type:
        // Keys go to whichever window has the focus, and characters without a symbol are skipped.
        // The loop does not run here, so a script needs a wait before a shot that should show the
        // text.
        for (const char c : step.text) {
          if (const KeySym symbol = symbol_of(c); symbol != NoSymbol) fake_key(display, symbol);
        }
        break;
      case K::Key:
        fake_key(display, XStringToKeysym(step.text.c_str()));
        break;
      case K::Hide:
      case K::Show:
        // The views stay attached; mapping alone changes, so the plug-in meets a hidden window,
        // not a closed one.
        for (auto& w : windows) {
          if (w.window == 0) continue;
          if (step.kind == K::Hide)
            XUnmapWindow(display, w.window);
          else
            XMapWindow(display, w.window);
        }
        XSync(display, False);
        break;
    }
  }
  // Editors the script left open are closed here, while the display, the frame and the run loop
  // they use still exist.
  for (auto& w : windows)
    close(w, false);
  XCloseDisplay(display);
  return status;
}

}  // namespace varnik::tools
