#include "editor/page_server/page_server.hpp"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "editor/initialization_script.hpp"

namespace varnik::editor {
namespace assets {
const AssetBundle& fixture_bundle();
}  // namespace assets

namespace page_server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

std::string fixture_file(const std::string& path) {
  // Binary mode keeps line endings and arbitrary bytes as they are for the byte-for-byte
  // comparisons. A file that can't be opened gives an empty string, not an error.
  std::ifstream in(std::string(VARNIK_FIXTURE_WEB_DIR) + "/" + path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A header the reply lacks is an empty string here, so absent and empty look the same to a test.
struct Reply {
  unsigned status = 0;
  std::string content_type;
  std::string content_length;
  std::string allow;
  std::string frame_options, security_policy;
  std::string body;
};

// One request over a fresh connection; `host` empty: no Host header.
Reply request(std::uint16_t port, http::verb method, const std::string& target, const std::string& host) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::make_address_v4("127.0.0.1"), port});
  http::request<http::string_body> req{method, target, 11};
  if (!host.empty()) req.set(http::field::host, host);
  // The body makes `prepare_payload` send a Content-Length of 3; it has to be set before that
  // call.
  if (method == http::verb::post) req.body() = "x=1";
  req.prepare_payload();
  http::write(socket, req);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // A HEAD reply may announce a Content-Length with no body after it. Without the skip, set before
  // the read, the parser would wait for bytes that never come.
  parser.skip(method == http::verb::head);
  http::read(socket, buffer, parser);
  const auto& res = parser.get();
  return {res.result_int(),
          std::string(res[http::field::content_type]),
          std::string(res[http::field::content_length]),
          std::string(res[http::field::allow]),
          std::string(res["X-Frame-Options"]),
          std::string(res["Content-Security-Policy"]),
          res.body()};
}

TEST(PageServer, ScriptGoesAtTheStartOfTheHeadOrOfTheDocument) {
  EXPECT_EQ(inject_script("<html><head><title>t</title></head></html>", "var a=1;"),
            "<html><head><script>var a=1;</script><title>t</title></head></html>");
  // With no head tag the script goes before everything, even the doctype.
  EXPECT_EQ(inject_script("<!doctype html><p>x", "s"), "<script>s</script><!doctype html><p>x");
}

// The path under the server's random prefix (the page's address without its origin, then `path`).
std::string under(const PageServer& server, std::string_view path) {
  const std::string address = server.page_address();
  return address.substr(server.origin().size()) + std::string(path.substr(1));
}

constexpr std::string_view kToken = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ-_01234";

TEST(PageServer, ServesTheBundleUnderItsPrefixAndOwnLoopbackHostOnly) {
  auto server = PageServer::start(assets::fixture_bundle(), 43210, kToken).value();
  const std::uint16_t port = server->port();
  ASSERT_NE(port, 0);
  const std::string prefix = under(*server, "/");
  // The two ones are the slashes before and after the prefix text.
  ASSERT_EQ(prefix.size(), 1 + kPrefixTextSize + 1) << prefix;
  EXPECT_EQ(server->page_address(), "http://127.0.0.1:" + std::to_string(port) + prefix);
  // The second server is a temporary that lives to the end of this statement, so both run at once.
  // `under` cuts off the origin, so their different ports can't make the comparison pass.
  EXPECT_NE(under(*PageServer::start(assets::fixture_bundle(), 1, kToken).value(), "/"), prefix)
      << "every server has a prefix of its own";
  const std::string own = "127.0.0.1:" + std::to_string(port);
  const std::string index = inject_script(fixture_file("index.html"), initialization_script(43210, kToken));
  // Guards the expected page itself: without the token in it, a matching body would not show that
  // the token is delivered.
  ASSERT_NE(index.find(std::string(kToken)), std::string::npos);
  const auto p = [&](std::string_view path) { return under(*server, path); };

  struct Case {
    const char* name;
    http::verb method;
    std::string target;
    std::string host;
    unsigned status;
    std::string content_type;
    std::string body;
  };
  // The cases also pin the order of the checks. `/` with the right host is a 404, yet it gives 403
  // with a wrong host and 405 with POST, so host and method are judged before the path.
  const Case cases[] = {
      {"the page, with the instance's port and token", http::verb::get, p("/"), own, 200, "text/html", index},
      {"the page by name, query ignored", http::verb::get, p("/index.html?v=2"), own, 200, "text/html",
       index},
      {"a script, byte for byte", http::verb::get, p("/assets/main-Ab1.js"), own, 200,
       "application/javascript", fixture_file("assets/main-Ab1.js")},
      {"a style sheet", http::verb::get, p("/assets/main-Ab1.css"), own, 200, "text/css",
       fixture_file("assets/main-Ab1.css")},
      {"binary bytes", http::verb::get, p("/favicon.ico"), own, 200, "application/octet-stream",
       fixture_file("favicon.ico")},
      {"IPv6 loopback host", http::verb::get, p("/assets/main-Ab1.css"), "[::1]:" + std::to_string(port), 200,
       "text/css", fixture_file("assets/main-Ab1.css")},
      {"a missing file", http::verb::get, p("/nothing.js"), own, 404, "text/plain; charset=utf-8",
       "not found\n"},
      {"no escape from the bundle", http::verb::get, p("/../../etc/passwd"), own, 404,
       "text/plain; charset=utf-8", "not found\n"},
      {"the page without the prefix", http::verb::get, "/", own, 404, "text/plain; charset=utf-8",
       "not found\n"},
      {"a file without the prefix", http::verb::get, "/index.html", own, 404, "text/plain; charset=utf-8",
       "not found\n"},
      {"the prefix without its slash", http::verb::get, p("/").substr(0, p("/").size() - 1), own, 404,
       "text/plain; charset=utf-8", "not found\n"},
      {"a foreign host", http::verb::get, "/", "varnik.example:" + std::to_string(port), 403,
       "text/plain; charset=utf-8", "forbidden\n"},
      {"another port", http::verb::get, "/", "127.0.0.1:" + std::to_string(port + 1), 403,
       "text/plain; charset=utf-8", "forbidden\n"},
      {"no host", http::verb::get, "/", "", 403, "text/plain; charset=utf-8", "forbidden\n"},
      {"POST", http::verb::post, "/", own, 405, "text/plain; charset=utf-8", "only GET and HEAD\n"},
      {"PUT", http::verb::put, "/index.html", own, 405, "text/plain; charset=utf-8", "only GET and HEAD\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply r = request(port, c.method, c.target, c.host);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.content_type, c.content_type);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.allow, c.status == 405 ? "GET, HEAD" : "");
    // Never inside a frame: a framed copy would connect to the instance for the framing page.
    EXPECT_EQ(r.frame_options, "DENY");
    EXPECT_EQ(r.security_policy, "frame-ancestors 'none'");
  }

  // HEAD: the headers a GET would have, no body.
  const Reply head = request(port, http::verb::head, p("/"), own);
  EXPECT_EQ(head.status, 200u);
  EXPECT_EQ(head.content_type, "text/html");
  // The length is that of the page after injection, not of the file on disk.
  EXPECT_EQ(head.content_length, std::to_string(index.size()));
  EXPECT_EQ(head.body, "");
}

TEST(PageServer, AnOversizedRequestIsRefusedAndTheServerGoesOn) {
  auto server = PageServer::start(assets::fixture_bundle(), 1, kToken).value();
  const std::string own = "127.0.0.1:" + std::to_string(server->port());
  // The target alone is one character over the limit, so the head is too big whatever else it
  // holds.
  const Reply big =
      request(server->port(), http::verb::get, "/" + std::string(kMaxRequestHeaderBytes, 'a'), own);
  EXPECT_EQ(big.status, 400u);
  // A fresh connection and a normal request show that the refusal did not end the server.
  EXPECT_EQ(request(server->port(), http::verb::get, under(*server, "/"), own).status, 200u);
}

// Idle connections from anyone wait for their heads in a few places, which they cannot keep: the
// page's requests, sent whole at once, are served all the same.
TEST(PageServer, IdleConnectionsHoldUpNoRequest) {
  auto server = PageServer::start(assets::fixture_bundle(), 1, kToken).value();
  const std::string own = "127.0.0.1:" + std::to_string(server->port());
  asio::io_context io;
  // Keeps the sockets open until the test ends; closing them earlier would free the places they
  // hold.
  std::vector<asio::ip::tcp::socket> idle;
  for (int i = 0; i < 100; ++i) {
    idle.emplace_back(io);
    idle.back().connect({asio::ip::make_address_v4("127.0.0.1"), server->port()});
    // A request line without the blank line that ends a head, so the server is left waiting for
    // the rest.
    asio::write(idle.back(), asio::buffer(std::string("GET / HTTP/1.1\r\n")));
  }
  int served = 0;
  // The requests go one after another, and `request` has no timeout: a server held up by the idle
  // connections would stall the test here.
  for (int i = 0; i < 10; ++i)
    served += request(server->port(), http::verb::get, under(*server, "/"), own).status == 200u ? 1 : 0;
  EXPECT_EQ(served, 10);
}

TEST(PageServer, StoppingClosesThePort) {
  std::uint16_t port = 0;
  {
    // The inner scope destroys the server before the connection attempt; only the port number
    // outlives it.
    auto server = PageServer::start(assets::fixture_bundle(), 1, kToken).value();
    port = server->port();
  }
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  beast::error_code error;
  // The overload with an error code reports the expected refusal instead of throwing.
  socket.connect({asio::ip::make_address_v4("127.0.0.1"), port}, error);
  EXPECT_TRUE(error) << "the port still answers";
}

}  // namespace
}  // namespace page_server
}  // namespace varnik::editor
