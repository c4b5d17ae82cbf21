/*
 * Turns helper commands and replies into single text lines, reads such lines back, and cuts the
 * socket's byte stream into them. The format functions add the line break; the parse functions
 * expect it gone, which is how LineReader::next returns a line. A wrong word count, a bad number
 * or an unknown first word gives nothing instead of a partly filled message. Only LineReader keeps
 * state between calls.
 */
#include "editor/helper_protocol.hpp"

#include "editor/initialization_script.hpp"

#include <charconv>
#include <string>
#include <utility>
#include <vector>

namespace varnik::editor {
namespace {

template <typename T>
std::optional<T> number(std::string_view text) {
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be the number: 12x stops early, 70000 is out of range for a 16-bit port,
  // and both give nothing.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// The first `count` words, and the rest of the line (possibly empty) after them. Without a rest,
// the line must end with the last word: no space after it.
std::optional<std::vector<std::string_view>> words(std::string_view line, std::size_t count, bool rest) {
  std::vector<std::string_view> out;
  bool separated = true;  // a space followed the last word taken
  while (out.size() < count) {
    const auto space = line.find(' ');
    if (space == std::string_view::npos) {
      out.push_back(line);
      line = {};
      separated = false;
      break;
    }
    out.push_back(line.substr(0, space));
    line.remove_prefix(space + 1);
  }
  if (out.size() != count) return std::nullopt;
  // Splitting "close 7" takes both words and finds no space after the 7. A trailing space or a
  // third word leaves separated true, so the line is refused.
  if (!rest && separated) return std::nullopt;
  // The rest is added even when empty, so the result has count + 1 elements.
  if (rest) out.push_back(line);
  return out;
}

std::string one_line(std::string_view text) {
  // Half the line limit leaves ample room for the word and view number put before the text, so the
  // reader does not drop the reply for its length.
  std::string out(text.substr(0, kMaxHelperLine / 2));
  for (char& c : out) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return out;
}

}  // namespace

std::string format_command(const HelperCommand& command) {
  switch (command.kind) {
    case HelperCommandKind::Close:
      return "close " + std::to_string(command.view) + "\n";
    case HelperCommandKind::Hide:
      return "hide " + std::to_string(command.view) + "\n";
    case HelperCommandKind::Show:
      return "show " + std::to_string(command.view) + "\n";
    case HelperCommandKind::Open:
      break;
  }
  // An empty or malformed token travels as a dash, which keeps the line at five words;
  // parse_command turns the dash back into an empty token.
  const std::string token = is_access_token_text(command.token) ? command.token : std::string("-");
  return "open " + std::to_string(command.view) + " " + std::to_string(command.control_port) + " " + token +
         " " + std::to_string(command.window) + "\n";
}

std::string format_reply(const HelperReply& reply) {
  if (reply.kind == HelperReplyKind::Built) return "built " + std::to_string(reply.view) + "\n";
  return "failed " + std::to_string(reply.view) + " " + one_line(reply.error) + "\n";
}

std::optional<HelperCommand> parse_command(std::string_view line) {
  if (line.starts_with("open ")) {
    const auto w = words(line, 5, false);
    if (!w) return std::nullopt;
    const auto view = number<std::uint32_t>((*w)[1]);
    const auto port = number<std::uint16_t>((*w)[2]);
    const std::string_view token = (*w)[3];
    const auto window = number<std::uint64_t>((*w)[4]);
    if (!view || !port || !window || *window == 0 || (token != "-" && !is_access_token_text(token)))
      return std::nullopt;
    return HelperCommand{HelperCommandKind::Open, *view, *port, *window,
                         token == "-" ? "" : std::string(token)};
  }
  // The commands that name a view and nothing else.
  constexpr std::pair<std::string_view, HelperCommandKind> kViewOnly[] = {
      {"close ", HelperCommandKind::Close},
      {"hide ", HelperCommandKind::Hide},
      {"show ", HelperCommandKind::Show}};
  for (const auto& [word, kind] : kViewOnly) {
    if (!line.starts_with(word)) continue;
    const auto w = words(line, 2, false);
    const auto view = w ? number<std::uint32_t>((*w)[1]) : std::nullopt;
    if (!view) return std::nullopt;
    return HelperCommand{kind, *view, 0, 0, {}};
  }
  return std::nullopt;
}

std::optional<HelperReply> parse_reply(std::string_view line) {
  if (line.starts_with("built ")) {
    const auto w = words(line, 2, false);
    const auto view = w ? number<std::uint32_t>((*w)[1]) : std::nullopt;
    if (!view) return std::nullopt;
    return HelperReply{HelperReplyKind::Built, *view, {}};
  }
  if (line.starts_with("failed ")) {
    const auto w = words(line, 2, true);
    const auto view = w ? number<std::uint32_t>((*w)[1]) : std::nullopt;
    if (!view) return std::nullopt;
    return HelperReply{HelperReplyKind::Failed, *view, std::string((*w)[2])};
  }
  return std::nullopt;
}

void LineReader::append(std::string_view bytes) {
  pending_.append(bytes);
}

std::optional<std::string> LineReader::next() {
  for (;;) {
    const auto end = pending_.find('\n');
    if (end == std::string::npos) {
      // With no break in sight and the limit reached, the bytes are dropped, and skipping_
      // remembers that the coming text still belongs to that line.
      if (pending_.size() >= kMaxHelperLine) {
        pending_.clear();
        skipping_ = true;
      }
      return std::nullopt;
    }
    std::string line = pending_.substr(0, end);
    pending_.erase(0, end + 1);
    // The limit counts the line break, so 4095 characters still pass and 4096 do not. While
    // skipping, the text up to this break is the tail of a dropped line; the line after it is read
    // normally.
    if (skipping_ || line.size() >= kMaxHelperLine) {
      skipping_ = false;
      continue;
    }
    return line;
  }
}

}  // namespace varnik::editor
