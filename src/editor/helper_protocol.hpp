#pragma once
// What the plug-in and its editor helper process say to each other over their socket: one message
// per line, words separated by one space, a free text only as the last word.
//
//   plug-in to helper:  "open {view} {control port} {token} {X11 window}"   build a web view in that
//                                                               window ("-" for no token)
//                       "close {view}"                              destroy that web view
//                       "hide {view}"                               its window is out of sight (the
//                                                               editor is closed): the page is
//                                                               told it is hidden and stops drawing
//                       "show {view}"                               its window is on screen again
//   helper to plug-in:  "built {view}"                              the web view exists and shows
//                       "failed {view} {error text}"                it could not be built

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varnik::editor {

// The longest line either side sends or accepts, line break included.
inline constexpr std::size_t kMaxHelperLine = 4096;
// The helper's end of the socket, as the plug-in passes it.
inline constexpr int kHelperSocketFd = 3;

enum class HelperCommandKind : std::uint8_t { Open, Close, Hide, Show };

struct HelperCommand {
  HelperCommandKind kind = HelperCommandKind::Open;
  std::uint32_t view = 0;
  std::uint16_t control_port = 0;  // Open only
  std::uint64_t window = 0;        // Open only: the X11 window the web view's plug joins
  std::string token;               // Open only: the control server's access token; empty: none
};

enum class HelperReplyKind : std::uint8_t { Built, Failed };

struct HelperReply {
  HelperReplyKind kind = HelperReplyKind::Built;
  std::uint32_t view = 0;
  std::string error;  // Failed only; one line
};

// Lines with their line break. Pure; any thread; allocates.
std::string format_command(const HelperCommand& command);
std::string format_reply(const HelperReply& reply);

// One line without its line break; nothing for anything malformed. Pure; any thread; allocates.
std::optional<HelperCommand> parse_command(std::string_view line);
std::optional<HelperReply> parse_reply(std::string_view line);

// Cuts a byte stream into lines. A line longer than kMaxHelperLine is dropped whole. One thread;
// allocates.
class LineReader {
 public:
  void append(std::string_view bytes);
  // The next whole line without its line break, or nothing until one has arrived.
  std::optional<std::string> next();

 private:
  std::string pending_;
  bool skipping_ = false;  // inside an overlong line, up to its line break
};

}  // namespace varnik::editor
