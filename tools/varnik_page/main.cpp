// varnik-page: the editor page outside the plug-in. Serves the page's built-in files on loopback
// HTTP through the same handler the editor's web view uses, so that a browser (or a browser test)
// sees exactly the bytes and content types of the bundle; and prints the editor's start-up script.
//
//   varnik-page [--port N]           serve on 127.0.0.1:N (0 or none: any free port)
//   varnik-page --init-script PORT   print the start-up script for a control port
//   varnik-page --page-messages      hand each line of standard input to the page message handler,
//                                    as the editor does with what its page posts
//   varnik-page --page-server PORT   run the plug-in's own page server (as the Windows editor does)
//                                    for a control port, until standard input closes
// The control server's access token comes from the environment (VARNIK_CONTROL_TOKEN), never from
// the command line, which other users of the computer can read.

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/span_body.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "editor/assets/web_bundle.hpp"
#include "editor/initialization_script.hpp"
#include "editor/page_message.hpp"
#include "editor/page_server/page_server.hpp"
#include "platform/environment.hpp"

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

// Requests are small: a request line and a few headers; any body is read and ignored.
constexpr std::size_t kMaxRequestBytes = 64 * 1024;

std::optional<std::uint16_t> parse_port(std::string_view text) {
  std::uint16_t port = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return port;
}

int usage() {
  std::fputs(
      "usage: varnik-page [--port N]\n"
      "       varnik-page --init-script CONTROL_PORT\n"
      "       varnik-page --page-messages\n"
      "       varnik-page --page-server CONTROL_PORT\n"
      "Serves the editor page built into the plug-in on http://127.0.0.1:N/ (any free port without N),\n"
      "prints the start-up script the editor runs before the page for a control port, or handles\n"
      "page messages read from standard input, one per line, as the editor does; or runs the page\n"
      "server a Windows editor starts, for a control port, until standard input closes. The\n"
      "control server's access token is read from VARNIK_CONTROL_TOKEN.\n",
      stderr);
  return 2;
}

// One connection: each request answered from the bundle, until the client closes or errs.
void serve_connection(tcp::socket socket) {
  boost::beast::flat_buffer buffer(kMaxRequestBytes);
  boost::system::error_code ec;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(kMaxRequestBytes);
    parser.body_limit(kMaxRequestBytes);
    http::read(socket, buffer, parser, ec);
    if (ec) return;
    const auto& request = parser.get();
    const auto answer = varnik::editor::assets::serve_asset_request(std::string_view(request.target()));
    http::response<http::span_body<const char>> response;
    response.version(request.version());
    response.result(answer.status);
    if (answer.content_type) response.set(http::field::content_type, *answer.content_type);
    response.body() = {reinterpret_cast<const char*>(answer.body.data()), answer.body.size()};
    response.keep_alive(request.keep_alive());
    response.prepare_payload();
    http::write(socket, response, ec);
    if (ec || !request.keep_alive()) return;
  }
}

int serve(std::uint16_t port) {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), port));
  std::printf("varnik-page: http://127.0.0.1:%u/\n", static_cast<unsigned>(acceptor.local_endpoint().port()));
  std::fflush(stdout);
  for (;;) {
    tcp::socket socket(io);
    boost::system::error_code ec;
    acceptor.accept(socket, ec);
    if (ec) continue;
    // A browser keeps several connections open at once; each gets its own thread.
    std::thread(serve_connection, std::move(socket)).detach();
  }
}

std::string control_token() {
  return varnik::platform::environment_variable("VARNIK_CONTROL_TOKEN").value_or("");
}

int run_page_server(std::uint16_t control_port) {
  auto server = varnik::editor::page_server::PageServer::start(varnik::editor::assets::web_bundle(),
                                                               control_port, control_token());
  if (!server.ok()) {
    std::fprintf(stderr, "varnik-page: %s\n", server.error().c_str());
    return 1;
  }
  std::printf("varnik-page: %s\n", server.value()->page_address().c_str());
  std::fflush(stdout);
  while (std::getchar() != EOF) {
  }
  return 0;
}

int handle_page_messages() {
  std::string line;
  for (int c; (c = std::getchar()) != EOF;) {
    if (c != '\n') {
      line.push_back(static_cast<char>(c));
      continue;
    }
    varnik::editor::handle_page_message(line);
    line.clear();
  }
  if (!line.empty()) varnik::editor::handle_page_message(line);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view option = argc > 1 ? argv[1] : "";
  try {
    if (argc == 1) return serve(0);
    if (argc == 3 && option == "--port") {
      const auto port = parse_port(argv[2]);
      return port ? serve(*port) : usage();
    }
    if (argc == 2 && option == "--page-messages") return handle_page_messages();
    if (argc == 3 && option == "--page-server") {
      const auto port = parse_port(argv[2]);
      return port ? run_page_server(*port) : usage();
    }
    if (argc == 3 && option == "--init-script") {
      const auto port = parse_port(argv[2]);
      if (!port) return usage();
      std::fputs(varnik::editor::initialization_script(*port, control_token()).c_str(), stdout);
      return 0;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "varnik-page: %s\n", e.what());
    return 1;
  }
  return usage();
}
