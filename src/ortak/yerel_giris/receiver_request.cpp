#include "ortak/yerel_giris/receiver_request.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
// GCC 12 takes the parser's optional content length, inlined into a direct put(), for maybe
// uninitialized (it is set before every read of it); the warning is about Beast's code.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include <algorithm>
#include <type_traits>

#include "common/text.hpp"

namespace varnik::ortak::yerel_giris {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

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

struct RequestReader::Parser {
  Parser() {
    parser.eager(true);
    parser.header_limit(static_cast<std::uint32_t>(kMaxHeadSize));
    parser.body_limit(kMaxAwaitedBody);
  }
  http::request_parser<http::string_body> parser;
};

namespace {

// The parsed message (or its head) as the router takes it, its texts made valid UTF-8.
template <typename Body>
ReceiverRequest to_request(const http::request<Body>& message) {
  ReceiverRequest request;
  const auto text = [](beast::string_view view) {
    return common::replace_invalid_utf8(std::string_view(view.data(), view.size()));
  };
  request.method = text(message.method_string());
  request.path = text(message.target());
  for (const auto& field : message)
    request.headers.emplace_back(text(field.name_string()), text(field.value()));
  if constexpr (std::is_same_v<Body, http::string_body>)
    request.body = common::replace_invalid_utf8(message.body());
  return request;
}

}  // namespace

RequestReader::RequestReader() : parser_(std::make_unique<Parser>()) {}
RequestReader::~RequestReader() = default;

bool RequestReader::head_complete() const noexcept {
  return parser_->parser.is_header_done();
}

RequestReader::Progress RequestReader::append(std::string_view chunk) {
  auto& parser = parser_->parser;
  unread_.append(chunk);
  while (!unread_.empty() && !parser.is_done()) {
    beast::error_code ec;
    const auto used = parser.put(asio::buffer(unread_.data(), unread_.size()), ec);
    unread_.erase(0, used);
    if (ec == http::error::need_more) {
      if (used == 0) break;  // the rest of a head, or of a chunk of the body, is still to come
      continue;
    }
    if (ec) return Progress::GiveUp;
  }
  if (!parser.is_done()) return Progress::NeedMore;
  request_ = to_request(parser.get());
  return Progress::Complete;
}

RequestReader::Progress RequestReader::end_of_stream() {
  auto& parser = parser_->parser;
  if (!parser.is_header_done()) return Progress::GiveUp;
  if (!parser.is_done()) {
    beast::error_code ec;
    parser.put_eof(ec);
    if (ec || !parser.is_done()) return Progress::GiveUp;
  }
  request_ = to_request(parser.get());
  return Progress::Complete;
}

std::optional<ReceiverRequest> parse_head(std::string_view head) {
  http::request_parser<http::empty_body> parser;
  parser.header_limit(static_cast<std::uint32_t>(kMaxHeadSize));
  parser.skip(true);  // a body, if the head announces one, is not ours to read here
  beast::error_code ec;
  parser.put(asio::buffer(head.data(), head.size()), ec);
  if (ec || !parser.is_header_done()) return std::nullopt;
  return to_request(parser.get());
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
