/*
 * Runs the helper process and speaks a line-based protocol with it over a socket pair. `build`
 * starts the helper if needed, sends an open command and blocks the calling thread until that
 * view's reply, the deadline or the helper's end. `close` takes views off a count and stops the
 * helper at zero, while `pump` notices between requests that it has gone. Failures lead back to
 * `stop`, which drops process, socket and count together and raises the generation, so callers can
 * tell that earlier web views are lost.
 */
#include "editor/x11/helper_process.hpp"

#include <array>

#include "editor/helper_protocol.hpp"
#include "log/debug_log.hpp"
#include "platform/child_process.hpp"
#include "platform/dynamic_library.hpp"
#include "platform/environment.hpp"
#include "platform/local_stream.hpp"

namespace varnik::editor::x11 {

// Everything tied to one helper run. It is replaced as a whole, so unread input from an ended
// helper cannot be taken for a reply from the next.
struct HelperProcess::Running {
  platform::ChildProcess child;
  platform::LocalStream stream;
  LineReader lines;
};

namespace {

constexpr const char* kHelperName = "varnik-editor-helper";

// Reads what has arrived; false when the helper's end is closed.
bool read_now(platform::LocalStream& stream, LineReader& lines) {
  // Reads until the stream has nothing more for now: no value means closed, zero means drained.
  // 5000 waiting bytes can take one read of 4096 and one of 904 before the zero.
  std::array<char, 4096> buffer;
  for (;;) {
    const auto n = stream.read_now(buffer);
    if (!n) return false;
    if (*n == 0) return true;
    lines.append(std::string_view(buffer.data(), *n));
  }
}

}  // namespace

std::filesystem::path helper_program() {
  if (auto configured = platform::environment_variable(kHelperVariable); configured && !configured->empty())
    return *configured;
  // The address of a function in this library finds the library's own path rather than the host
  // program's.
  const auto module = platform::module_path_of(reinterpret_cast<const void*>(&helper_program));
  return module ? module->parent_path() / kHelperName : std::filesystem::path(kHelperName);
}

// Defined here because destroying `running_` needs the complete `Running`, which the header only
// declares.
HelperProcess::HelperProcess() = default;
HelperProcess::~HelperProcess() = default;

HelperProcess& HelperProcess::get() {
  static HelperProcess instance;
  return instance;
}

int HelperProcess::descriptor() const noexcept {
  return running_ != nullptr ? running_->stream.descriptor() : -1;
}

std::optional<std::string> HelperProcess::ensure_started() {
  if (running_ != nullptr && !running_->child.poll()) return std::nullopt;
  // Clears out a helper that has exited. Replacing one raises the generation twice, say from 3 to
  // 4 here and to 5 after the start.
  stop();
  auto pair = platform::LocalStream::pair();
  if (!pair.ok()) return pair.error();
  auto [ours, theirs] = std::move(pair).value();
  platform::ChildProcessOptions options;
  options.program = helper_program();
  options.pass_descriptor = theirs.descriptor();
  auto child = platform::ChildProcess::start(options);
  if (!child.ok()) return child.error();
  // The child has its own copy of this end. Were ours left open, the helper's exit would not show
  // up as a closed stream.
  theirs.close();
  running_ = std::make_unique<Running>(Running{std::move(child).value(), std::move(ours), {}});
  ++generation_;
  return std::nullopt;
}

void HelperProcess::stop() {
  if (running_ == nullptr) return;
  // The helper ends when its socket closes or it is asked to; one that does neither in time (hung,
  // or deaf to SIGTERM) is killed rather than left holding up the editor thread.
  running_->stream.close();
  running_->child.stop(kHelperStopGrace);
  running_.reset();
  open_views_ = 0;
  ++generation_;  // every web view it held is gone with it
}

common::Result<std::uint32_t, std::string> HelperProcess::build(std::uint32_t view,
                                                                std::uint16_t control_port,
                                                                const std::string& control_token,
                                                                WindowId window) {
  if (auto error = ensure_started()) return *error;
  if (!running_->stream.write_all(
          format_command({HelperCommandKind::Open, view, control_port, window, control_token}))) {
    stop();
    return std::string("the editor helper is not listening");
  }
  // Counted before the answer, so a failed build must give the view back, through `close` or
  // `stop`.
  ++open_views_;
  const auto deadline = std::chrono::steady_clock::now() + kBuildTimeout;
  for (;;) {
    while (auto line = running_->lines.next()) {
      const auto reply = parse_reply(*line);
      // Replies to other views, such as late ones, are dropped here.
      if (!reply || reply->view != view) continue;
      if (reply->kind == HelperReplyKind::Built) return view;
      close(view);
      return reply->error.empty() ? std::string("the editor helper failed") : reply->error;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Checked after the buffered lines, so an answer already read wins over the deadline. The cast
    // truncates: 0.6 ms left counts as 0 and ends the wait.
    if (left.count() <= 0) {
      stop();
      return "the editor helper did not answer in " + std::to_string(kBuildTimeout.count()) + " s";
    }
    running_->stream.wait_readable(left);
    if (!read_now(running_->stream, running_->lines)) {
      // It closed its end, so it is ending: its own exit code if it does so in time.
      const auto code = running_->child.wait_for(kHelperStopGrace);
      // Comes after the exit code is taken, since this discards the child.
      stop();
      return "the editor helper ended (exit code " + (code ? std::to_string(*code) : std::string("unknown")) +
             ")";
    }
  }
}

void HelperProcess::close(std::uint32_t view) {
  if (running_ == nullptr) return;
  running_->stream.write_all(format_command({HelperCommandKind::Close, view, 0, 0, {}}));
  if (open_views_ > 0) --open_views_;
  // With two views open, the first close leaves 1 and the helper running; the second reaches 0 and
  // ends it.
  if (open_views_ == 0) stop();
}

void HelperProcess::show(std::uint32_t view, bool shown) {
  if (running_ == nullptr) return;
  // A helper that has gone shows up at the next pump.
  (void)running_->stream.write_all(
      format_command({shown ? HelperCommandKind::Show : HelperCommandKind::Hide, view, 0, 0, {}}));
}

void HelperProcess::pump() {
  if (running_ == nullptr) return;
  if (!read_now(running_->stream, running_->lines) || running_->child.poll()) {
    log::debug_log().lib("Editor yardimcisi beklenmedik sekilde kapandi.");
    stop();
    return;
  }
  while (running_->lines.next()) {
  }
}

bool HelperProcess::check_alive() {
  pump();
  return running_ != nullptr;
}

}  // namespace varnik::editor::x11
