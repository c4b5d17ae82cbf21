#pragma once
// The helper's end of its socket to the plug-in: command lines come in on the GLib main loop, and
// replies go out whole. The socket is a blocking stream socket; replies are short, so writing one
// never waits for long.

#include <glib.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "editor/helper_protocol.hpp"

namespace varnik::editor::helper {

class CommandChannel {
 public:
  using CommandHandler = std::function<void(const HelperCommand&)>;
  // Called once, when the socket has ended (end of file, a read or write error), with the reason.
  using EndHandler = std::function<void(const std::string& why)>;

  // Watches `fd` on the thread-default main context; the channel does not own the descriptor.
  // Main thread; allocates.
  CommandChannel(int fd, CommandHandler on_command, EndHandler on_end);
  ~CommandChannel();
  CommandChannel(const CommandChannel&) = delete;
  CommandChannel& operator=(const CommandChannel&) = delete;

  // Writes one reply whole; blocks until it is written. A failed write ends the channel. Main
  // thread; allocates.
  void send(const HelperReply& reply);

 private:
  static gboolean on_readable(int fd, GIOCondition condition, gpointer self);
  void read_available();
  void end(const std::string& why);
  void note_ignored_line();

  int fd_;
  CommandHandler on_command_;
  EndHandler on_end_;
  LineReader reader_;
  guint watch_ = 0;
  bool ended_ = false;
  // Lines that were not commands, logged at most once a second.
  std::uint64_t ignored_ = 0;
  gint64 last_ignored_log_us_ = 0;
};

}  // namespace varnik::editor::helper
