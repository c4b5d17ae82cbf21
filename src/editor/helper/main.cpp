// varnik-editor-helper: shows the editor page for the plug-in. The plug-in starts it with one end
// of a socket as descriptor 3 and asks it, one line at a time, to open and close web views inside
// its X11 windows. It runs until that socket ends, its parent dies or it is told to stop.

#include <fcntl.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <cstdio>

#include <csignal>
#include <map>
#include <memory>
#include <string>

#include "editor/helper/command_channel.hpp"
#include "editor/helper/page_view.hpp"
#include "editor/helper_protocol.hpp"
#include "log/debug_log.hpp"

namespace varnik::editor::helper {
namespace {

void log_line(const std::string& text) {
  log::debug_log().lib("editor helper: " + text);
}

// The pages by view number, and the channel they answer on.
class Helper {
 public:
  explicit Helper(GMainLoop* loop)
      : loop_(loop),
        channel_(
            kHelperSocketFd, [this](const HelperCommand& command) { on_command(command); },
            [this](const std::string& why) { stop(why); }) {}

  // Ends the main loop, the first reason wins. Main thread.
  void stop(const std::string& why) {
    if (!why_.empty()) return;
    why_ = why;
    g_main_loop_quit(loop_);
  }

  const std::string& why() const { return why_; }

  // Destroys every page while GTK still runs. Main thread.
  void close_all() { pages_.clear(); }

 private:
  void on_command(const HelperCommand& command) {
    if (command.kind == HelperCommandKind::Close) {
      if (pages_.erase(command.view) != 0) log_line("view " + std::to_string(command.view) + " closed");
      return;
    }
    if (command.kind == HelperCommandKind::Hide || command.kind == HelperCommandKind::Show) {
      // A view this helper does not have (built by a helper that has ended since) needs nothing.
      const auto it = pages_.find(command.view);
      if (it == pages_.end()) return;
      const bool shown = command.kind == HelperCommandKind::Show;
      if (it->second->set_shown(shown))
        log_line("view " + std::to_string(command.view) + (shown ? " shown" : " hidden"));
      return;
    }
    pages_.erase(command.view);
    const std::uint32_t view = command.view;
    auto opened =
        PageView::open(command.control_port, command.token, command.window, [this, view](PageView* page) {
          const auto it = pages_.find(view);
          if (it == pages_.end() || it->second.get() != page) return;
          log_line("view " + std::to_string(view) + " lost its window");
          pages_.erase(it);
        });
    if (!opened) {
      log_line("view " + std::to_string(view) + " failed: " + opened.error());
      channel_.send(HelperReply{HelperReplyKind::Failed, view, opened.error()});
      return;
    }
    pages_[view] = std::move(opened.value());
    log_line("view " + std::to_string(view) + " built in window " + std::to_string(command.window) +
             " for control port " + std::to_string(command.control_port));
    channel_.send(HelperReply{HelperReplyKind::Built, view, {}});
  }

  GMainLoop* loop_;
  std::map<std::uint32_t, std::unique_ptr<PageView>> pages_;
  CommandChannel channel_;
  std::string why_;
};

gboolean on_stop_signal(gpointer helper) {
  static_cast<Helper*>(helper)->stop("asked to stop (SIGTERM or SIGINT)");
  return G_SOURCE_CONTINUE;
}

int run(int argc, char** argv) {
  // Never outlive the plug-in: the death of the parent (strictly, of the thread that started this
  // process) sends SIGTERM. A parent that died before the request was made shows as a new parent.
  const pid_t parent = ::getppid();
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() != parent) return 1;
  // Nothing this process starts (web processes, the URL opener) may hold the socket open.
  if (::fcntl(kHelperSocketFd, F_SETFD, FD_CLOEXEC) != 0) {
    log_line("no socket on descriptor " + std::to_string(kHelperSocketFd) + ", ending");
    return 2;
  }

  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(&argc, &argv)) {
    log_line("no X11 display, ending");
    return 3;
  }
  log_line("started, pid " + std::to_string(::getpid()));
  // The windows the plugs live in belong to the plug-in's host and may vanish at any moment (an
  // editor closed before its close command arrives); the X errors that follow must not end the
  // helper, which GDK does for any error outside a trap. This trap stays for the process's life;
  // the pages push their own inside it to see their errors.
  GdkDisplay* display = gdk_display_get_default();
  gdk_x11_display_error_trap_push(display);

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  {
    Helper helper(loop);
    const guint term = g_unix_signal_add(SIGTERM, &on_stop_signal, &helper);
    const guint interrupt = g_unix_signal_add(SIGINT, &on_stop_signal, &helper);
    g_main_loop_run(loop);
    g_source_remove(term);
    g_source_remove(interrupt);
    helper.close_all();
    log_line("ending: " + helper.why());
  }
  g_main_loop_unref(loop);
  gdk_x11_display_error_trap_pop_ignored(display);
  return 0;
}

}  // namespace
}  // namespace varnik::editor::helper

int main(int argc, char** argv) {
  // The web engine is not torn down at exit: the system reclaims everything at once, while its
  // own teardown (and a leak checker's report on the engine's allocations) only costs time.
  const int status = varnik::editor::helper::run(argc, argv);
  std::fflush(nullptr);
  ::_exit(status);
}
