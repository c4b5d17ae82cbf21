/*
 * Turns the bytes of a connection into one request, however the reads happen to split them. Chunks
 * pile up in one buffer until the blank line ends the head; the head is parsed once, and its
 * declared length decides how much body to wait for. A request is finished either when that much
 * body has arrived or when the peer ends its stream. All views into the buffer are taken afresh
 * after each append, since growing it may move the bytes.
 */
#include "ortak/yerel_giris/receiver_request.hpp"

#include <algorithm>

#include "common/text.hpp"

namespace varnik::ortak::yerel_giris {
namespace {

constexpr std::string_view kHeadEnd = "\r\n\r\n";
constexpr std::string_view kLineEnd = "\r\n";

char ascii_lower(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

}  // namespace

std::optional<std::string_view> find_header(const ReceiverRequest& request, std::string_view name) noexcept {
  for (const auto& [header, value] : request.headers) {
    if (equals_ignoring_ascii_case(header, name)) return std::string_view(value);
  }
  return std::nullopt;
}

std::uint64_t content_length(const ReceiverRequest& request) noexcept {
  auto text = find_header(request, "Content-Length");
  if (!text) return 0;
  // A single plus is dropped by hand, so "+12" reads as 12.
  if (text->starts_with('+')) text->remove_prefix(1);
  // from_chars on an unsigned type refuses signs, so "++1" and "+-1" fail here as they should.
  return common::parse_number<std::uint64_t>(*text).value_or(0);
}

std::optional<ReceiverRequest> parse_head(std::string_view head) {
  // The lines below are views into this repaired copy; the request takes its own strings from them
  // before the copy goes away.
  const std::string text = common::replace_invalid_utf8(head);
  const std::string_view all(text);

  std::size_t line_start = 0;
  auto next_line = [&]() -> std::optional<std::string_view> {
    if (line_start > all.size()) return std::nullopt;
    const auto end = all.find(kLineEnd, line_start);
    const auto line =
        all.substr(line_start, end == std::string_view::npos ? std::string_view::npos : end - line_start);
    // One past the size means no lines are left. The size itself cannot mean that, because a head
    // ending in a line break still has an empty last line starting there.
    line_start = end == std::string_view::npos ? all.size() + 1 : end + kLineEnd.size();
    return line;
  };

  // The first call cannot come back empty: a start of 0 is never beyond the size, even for an
  // empty head.
  const auto request_line = *next_line();
  ReceiverRequest request;
  const auto method_end = request_line.find(' ');
  if (method_end == std::string_view::npos) return std::nullopt;
  const auto rest = request_line.substr(method_end + 1);
  // Without a second space the whole rest is the path, so "GET /durum" with no version is
  // accepted.
  const auto path = rest.substr(0, rest.find(' '));
  request.method = request_line.substr(0, method_end);
  request.path = path;
  if (request.method.empty() || request.path.empty()) return std::nullopt;

  while (const auto line = next_line()) {
    const auto colon = line->find(':');
    // Skips malformed header lines as well as the empty lines that end the head.
    if (colon == std::string_view::npos) continue;
    request.headers.emplace_back(common::trim_white_space(line->substr(0, colon)),
                                 common::trim_white_space(line->substr(colon + 1)));
  }
  return request;
}

RequestReader::Progress RequestReader::append(std::string_view chunk) {
  // The end mark may straddle two reads, so the search steps back three bytes: with 100 bytes
  // buffered it starts at 97, and a "\r\n\r" there is completed by a "\n" in the new chunk. Older
  // bytes are not searched again.
  const auto searched = buffer_.size() >= kHeadEnd.size() - 1 ? buffer_.size() - (kHeadEnd.size() - 1) : 0;
  buffer_.append(chunk);
  if (!head_end_) {
    const auto found = std::string_view(buffer_).find(kHeadEnd, searched);
    if (found == std::string_view::npos) {
      return buffer_.size() > kMaxHeadSize ? Progress::GiveUp : Progress::NeedMore;
    }
    head_end_ = found + kHeadEnd.size();
    auto head = parse_head(std::string_view(buffer_).substr(0, *head_end_));
    if (!head) return Progress::GiveUp;
    request_ = std::move(*head);
    // The cap is applied in 64 bits before narrowing, so a huge declared length cannot wrap to a
    // small one; a length of 70000 waits for 65536 bytes.
    body_awaited_ =
        static_cast<std::size_t>(std::min<std::uint64_t>(content_length(request_), kMaxAwaitedBody));
  }
  return assess();
}

RequestReader::Progress RequestReader::end_of_stream() {
  if (!head_end_) return Progress::GiveUp;
  request_.body = common::replace_invalid_utf8(std::string_view(buffer_).substr(*head_end_));
  return Progress::Complete;
}

RequestReader::Progress RequestReader::assess() {
  // Bytes beyond the declared length are not cut off; they stay part of the body.
  if (buffer_.size() - *head_end_ < body_awaited_) return Progress::NeedMore;
  return end_of_stream();  // the body is all there: take it as if the stream had ended
}

std::optional<ReceiverRequest> read_request_from_bytes(std::string_view bytes, std::size_t chunk_size) {
  // A chunk size of 0 would take nothing from the input and loop forever.
  chunk_size = std::max<std::size_t>(chunk_size, 1);
  RequestReader reader;
  auto progress = RequestReader::Progress::NeedMore;
  while (progress == RequestReader::Progress::NeedMore && !bytes.empty()) {
    const auto chunk = bytes.substr(0, chunk_size);
    bytes.remove_prefix(chunk.size());
    progress = reader.append(chunk);
  }
  if (progress == RequestReader::Progress::NeedMore) progress = reader.end_of_stream();
  if (progress != RequestReader::Progress::Complete) return std::nullopt;
  return reader.take();
}

}  // namespace varnik::ortak::yerel_giris
