#pragma once
// An HTTP/1.1 request to the sign-in receiver, and the bounded reader that assembles one from the
// bytes of a connection with Beast's parser, as the other loopback listeners read theirs. The reader
// does no I/O, so that it can be tested and fuzzed alone.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varnik::ortak::yerel_giris {

// Bytes asked of the connection per read.
inline constexpr std::size_t kReadChunkSize = 4096;
// A head not ended within this many bytes is given up, and so is a body announced longer than this.
inline constexpr std::size_t kMaxHeadSize = 65536;
inline constexpr std::size_t kMaxAwaitedBody = 65536;

struct ReceiverRequest {
  std::string method;
  std::string path;                                          // the request target as sent, query included
  std::vector<std::pair<std::string, std::string>> headers;  // in order, names and values trimmed
  std::string body;  // everything after the head that was read, valid UTF-8
};

// The value of the first header named `name` ignoring ASCII case, or nothing. Any thread; does not
// allocate.
std::optional<std::string_view> find_header(const ReceiverRequest& request, std::string_view name) noexcept;

// "Content-Length" read as an unsigned decimal with an optional leading "+"; anything else, an
// overflow or no such header gives 0. Any thread; does not allocate.
std::uint64_t content_length(const ReceiverRequest& request) noexcept;

// The method, path and headers of a head (the bytes up to and including its blank line), or nothing
// when it is no well-formed HTTP/1.x head. Any thread; allocates.
std::optional<ReceiverRequest> parse_head(std::string_view head);

// Collects one request from successive reads. Owned by one thread; allocates.
class RequestReader {
 public:
  enum class Progress : std::uint8_t {
    NeedMore,  // read another chunk
    Complete,  // take() the request
    GiveUp,    // no request: close without an answer
  };

  RequestReader();
  ~RequestReader();
  RequestReader(const RequestReader&) = delete;
  RequestReader& operator=(const RequestReader&) = delete;

  // The bytes of one read (non-empty).
  Progress append(std::string_view chunk);
  // The peer ended its stream: a request is complete only if all of it came.
  Progress end_of_stream();
  // Whether the head has come whole (the body may still be awaited). Does not allocate.
  bool head_complete() const noexcept;
  // The finished request; only after Complete.
  ReceiverRequest take() { return std::move(request_); }

 private:
  struct Parser;

  std::unique_ptr<Parser> parser_;
  std::string unread_;  // bytes the parser has not taken yet
  ReceiverRequest request_;
};

// The reader driven over `bytes` in reads of `chunk_size` (at least 1), as read_request drives it
// over a connection that then ends its stream. For tests and fuzzing; any thread; allocates.
std::optional<ReceiverRequest> read_request_from_bytes(std::string_view bytes,
                                                       std::size_t chunk_size = kReadChunkSize);

}  // namespace varnik::ortak::yerel_giris
