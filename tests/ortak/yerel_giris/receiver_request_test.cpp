/*
 * Checks how raw HTTP bytes become a ReceiverRequest, with no sockets or timing involved. Literal
 * wire text goes in at three depths: a finished head through parse_head, a ready header list
 * through content_length, and whole or partial messages through RequestReader, either directly or
 * by way of read_request_from_bytes. The reader carries its state from one append to the next, so
 * the tests that call it directly use a fresh one for each scenario and depend on the order of
 * their appends.
 */
#include "ortak/yerel_giris/receiver_request.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varnik::ortak::yerel_giris {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Method case is kept, a header splits at its first colon, so "A: b: c" gives "b: c", and blanks
// around a value are trimmed while inner ones stay. A byte that is not valid UTF-8, such as FF,
// becomes the three-byte replacement character EF BF BD.
TEST(ReceiverRequest, ParsesHead) {
  struct Case {
    std::string head;
    bool parsed;
    std::string method, path;
    Headers headers;
  } cases[] = {
      {"GET /durum HTTP/1.1\r\n\r\n", true, "GET", "/durum", {}},
      {"GET /sonuc?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
       true,
       "GET",
       "/sonuc?x=1",
       {{"Host", "127.0.0.1"}}},
      {"get /a HTTP/1.1\r\n\r\n", true, "get", "/a", {}},
      {"GET /a HTTP/1.1\r\nx-varnik-durum:  v a \t\r\nA: b: c\r\n\r\n",
       true,
       "GET",
       "/a",
       {{"x-varnik-durum", "v a"}, {"A", "b: c"}}},
      {"GET /a HTTP/1.1\r\nEmpty:\r\n\r\n", true, "GET", "/a", {{"Empty", ""}}},
      {"GET /a HTTP/1.0\r\n\r\n", true, "GET", "/a", {}},
      {"GET /\xFF HTTP/1.1\r\n\r\n", true, "GET", "/\xEF\xBF\xBD", {}},
      // Beast's parser takes well-formed heads only.
      {"GET /a\r\n\r\n", false, {}, {}, {}},  // no version
      {"GET /a HTTP/1.1 extra\r\n\r\n", false, {}, {}, {}},
      {"GET /a HTTP/1.1\r\nnocolon\r\n\r\n", false, {}, {}, {}},
      {"GET /a HTTP/1.1\r\n  x: y\r\n\r\n", false, {}, {}, {}},
      {"GET /a HTTP/1.1\r\nx : y\r\n\r\n", false, {}, {}, {}},
      {"GET\r\n\r\n", false, {}, {}, {}},
      {"GET  /a HTTP/1.1\r\n\r\n", false, {}, {}, {}},
      {" /a HTTP/1.1\r\n\r\n", false, {}, {}, {}},
      {"\r\n\r\n", false, {}, {}, {}},
  };
  for (const auto& c : cases) {
    const auto request = parse_head(c.head);
    EXPECT_EQ(request.has_value(), c.parsed) << testing::PrintToString(c.head);
    // A refused head has no request to dereference, so the empty expected fields in those rows are
    // never compared.
    if (!request) continue;
    EXPECT_EQ(request->method, c.method);
    EXPECT_EQ(request->path, c.path);
    EXPECT_EQ(request->headers, c.headers) << testing::PrintToString(c.head);
  }
}

// One leading plus and leading zeros are accepted. A malformed value, or one too large for 64
// bits, counts as 0, just like a missing header, and the first of two lengths wins.
TEST(ReceiverRequest, ContentLength) {
  struct Case {
    Headers headers;
    std::uint64_t length;
  } cases[] = {
      {{}, 0},
      {{{"Content-Length", "12"}}, 12},
      {{{"content-length", "+7"}}, 7},
      {{{"CONTENT-LENGTH", "007"}}, 7},
      {{{"Content-Length", "++7"}}, 0},
      {{{"Content-Length", "-7"}}, 0},
      {{{"Content-Length", "7x"}}, 0},
      {{{"Content-Length", ""}}, 0},
      {{{"Content-Length", "99999999999999999999999"}}, 0},
      {{{"Content-Length", "3"}, {"Content-Length", "9"}}, 3},
      {{{"Content-Lengthx", "3"}}, 0},
  };
  for (const auto& c : cases) {
    ReceiverRequest request;
    request.headers = c.headers;
    EXPECT_EQ(content_length(request), c.length) << testing::PrintToString(c.headers);
  }
}

// Every way of cutting the bytes into reads yields the same request.
TEST(ReceiverRequest, ReadsAcrossAnySplit) {
  // The head is 44 bytes and the body 11. A chunk of 43 parts the last newline from its carriage
  // return, 44 delivers head and body separately, and 55 brings everything at once.
  const std::string wire = "POST /giris HTTP/1.1\r\nContent-Length: 11\r\n\r\ndurum=abc&x";
  for (std::size_t chunk = 1; chunk <= wire.size(); ++chunk) {
    const auto request = read_request_from_bytes(wire, chunk);
    ASSERT_TRUE(request) << chunk;
    EXPECT_EQ(request->method, "POST");
    EXPECT_EQ(request->body, "durum=abc&x") << chunk;
  }
}

// The reader is stricter than content_length: "+2" and repeated lengths are refused here, though
// that function returns a number for such headers. In the invalid-bytes row C3 is replaced and "("
// kept, so two announced bytes become a body of four.
TEST(ReceiverRequest, ReadOutcomes) {
  // The filler puts the blank line more than one read chunk past the bound, so reads of that size
  // reach the bound before the head's end arrives.
  const std::string big_head =
      "GET /durum HTTP/1.1\r\nX: " + std::string(kMaxHeadSize + kReadChunkSize, 'a') + "\r\n\r\n";
  const std::string big_body =
      "POST /giris HTTP/1.1\r\nContent-Length: 100000\r\n\r\n" + std::string(70000, 'b');
  struct Case {
    std::string name, wire;
    bool complete;
    std::string body;
  } cases[] = {
      {"no blank line", "GET /durum HTTP/1.1\r\nHost: x\r\n", false, {}},
      {"nothing", "", false, {}},
      {"head over the bound", big_head, false, {}},
      {"no path", "GET\r\n\r\n", false, {}},
      {"body cut short by the end", "POST /giris HTTP/1.1\r\nContent-Length: 50\r\n\r\nabc", false, {}},
      {"body beyond the length left out", "POST /giris HTTP/1.1\r\nContent-Length: 2\r\n\r\nabcdef", true,
       "ab"},
      {"no length, no body", "POST /giris HTTP/1.1\r\n\r\nab", true, ""},
      {"a sign in the length", "POST /giris HTTP/1.1\r\nContent-Length: +2\r\n\r\nab", false, {}},
      {"two lengths", "POST /giris HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nabc", false, {}},
      {"chunked", "POST /giris HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n", true,
       "ab"},
      {"invalid body bytes", "POST /giris HTTP/1.1\r\nContent-Length: 2\r\n\r\n\xC3(", true, "\xEF\xBF\xBD("},
      {"bare newlines are no head end", "GET /durum HTTP/1.1\n\n", false, {}},
  };
  for (const auto& c : cases) {
    const auto request = read_request_from_bytes(c.wire);
    ASSERT_EQ(request.has_value(), c.complete) << c.name;
    if (request) {
      EXPECT_EQ(request->body, c.body) << c.name;
    }
  }
  // A body announced longer than the bound is given up as soon as the head says so.
  RequestReader reader;
  // The head takes 48 bytes and announces 100000, so the refusal rests on the announced length and
  // not on body bytes received.
  EXPECT_EQ(reader.append(big_body.substr(0, kReadChunkSize)), RequestReader::Progress::GiveUp);
}

TEST(ReceiverRequest, HeadBoundCountsTheWholeBuffer) {
  // The head is given up once the bound is buffered without its end...
  RequestReader reader;
  // Size alone decides here: these bytes could never form a valid head, yet one byte under the
  // bound the reader still waits.
  EXPECT_EQ(reader.append(std::string(kMaxHeadSize - 1, 'a')), RequestReader::Progress::NeedMore);
  EXPECT_EQ(reader.append("a"), RequestReader::Progress::GiveUp);
  // ...but one that ends within it may come in any number of pieces.
  RequestReader pieces;
  // The first piece is 19 + kMaxHeadSize - 100 bytes, 81 short of the bound. The next adds 54, so
  // the head ends 27 bytes below it.
  EXPECT_EQ(pieces.append("GET / HTTP/1.1\r\nX: " + std::string(kMaxHeadSize - 100, 'a')),
            RequestReader::Progress::NeedMore);
  EXPECT_EQ(pieces.append(std::string(50, 'a') + "\r\n\r\n"), RequestReader::Progress::Complete);
  EXPECT_TRUE(pieces.head_complete());
}

}  // namespace
}  // namespace varnik::ortak::yerel_giris
