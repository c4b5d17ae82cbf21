/*
 * Turns socket bytes into command callbacks and replies into bytes, driven by a GLib watch. Each
 * wake-up does one read, feeds the line reader and handles the lines it yields. End of file, a
 * read error or a failed write sets ended_, which stops reading, sending and the watch.
 */
#include "editor/helper/command_channel.hpp"

#include <glib-unix.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include "log/debug_log.hpp"

namespace varnik::editor::helper {
namespace {

constexpr gint64 kIgnoredLogGapUs = 1'000'000;

}  // namespace

CommandChannel::CommandChannel(int fd, CommandHandler on_command, EndHandler on_end)
    : fd_(fd), on_command_(std::move(on_command)), on_end_(std::move(on_end)) {
  watch_ = g_unix_fd_add(fd_, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), &on_readable, this);
}

CommandChannel::~CommandChannel() {
  // Zero once on_readable has returned G_SOURCE_REMOVE, as GLib then drops the source itself.
  if (watch_ != 0) g_source_remove(watch_);
}

gboolean CommandChannel::on_readable(int, GIOCondition, gpointer self) {
  auto* channel = static_cast<CommandChannel*>(self);
  channel->read_available();
  // Handlers must not delete the channel: ended_ is read after they return.
  if (!channel->ended_) return G_SOURCE_CONTINUE;
  channel->watch_ = 0;
  return G_SOURCE_REMOVE;
}

void CommandChannel::read_available() {
  // One read per wake-up: the watch says there is something, so this read does not block even
  // though the socket does.
  std::array<char, kMaxHelperLine> buffer{};
  const ssize_t got = ::recv(fd_, buffer.data(), buffer.size(), 0);
  if (got == 0) return end("the plug-in closed the socket");
  if (got < 0) {
    if (errno == EINTR || errno == EAGAIN) return;
    return end(std::string("reading the socket failed: ") + std::strerror(errno));
  }
  reader_.append(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
  // A handler's failed send can end the channel mid-batch, leaving later buffered lines unhandled.
  while (!ended_) {
    const auto line = reader_.next();
    if (!line) break;
    if (const auto command = parse_command(*line)) {
      on_command_(*command);
    } else {
      note_ignored_line();
    }
  }
}

void CommandChannel::send(const HelperReply& reply) {
  if (ended_) return;
  const std::string line = format_reply(reply);
  std::size_t sent = 0;
  while (sent < line.size()) {
    // With MSG_NOSIGNAL a closed peer gives an error here instead of a SIGPIPE.
    const ssize_t n = ::send(fd_, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return end(std::string("writing the socket failed: ") + std::strerror(errno));
    sent += static_cast<std::size_t>(n);
  }
}

void CommandChannel::end(const std::string& why) {
  if (ended_) return;
  // Set first, so a send from inside the callback returns at once.
  ended_ = true;
  on_end_(why);
}

void CommandChannel::note_ignored_line() {
  ++ignored_;
  const gint64 now = g_get_monotonic_time();
  // Five bad lines at once log 1; a sixth after the gap logs 5.
  if (last_ignored_log_us_ != 0 && now - last_ignored_log_us_ < kIgnoredLogGapUs) return;
  last_ignored_log_us_ = now;
  log::debug_log().lib("editor helper: ignored " + std::to_string(ignored_) + " malformed line(s)");
  ignored_ = 0;
}

}  // namespace varnik::editor::helper
