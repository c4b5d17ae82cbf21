#include "editor/page_server/page_server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <sodium.h>
#include <boost/asio/steady_timer.hpp>

#include <array>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>

#include "common/line_throttle.hpp"
#include "editor/assets/asset_request.hpp"
#include "editor/initialization_script.hpp"
#include "log/debug_log.hpp"
#include "platform/random.hpp"
#include "platform/socket_address_text.hpp"
#include "platform/tcp_accept.hpp"
#include "platform/thread.hpp"
#include "platform/waiting_heads.hpp"

namespace varnik::editor::page_server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

struct PageServer::State {
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  const assets::AssetBundle* bundle = nullptr;
  std::string index_html;
  std::string prefix;  // "/" + 22 random characters + "/"
  std::uint16_t port = 0;
  std::thread thread;
  common::LineThrottle accept_failures;
  const std::shared_ptr<platform::WaitingHeads> heads = std::make_shared<platform::WaitingHeads>();
};

namespace {

constexpr std::string_view kIndexPath = "index.html";
constexpr std::string_view kHeadTag = "<head>";
// An answer (the largest is the page's script bundle) must be taken within this.
constexpr auto kWriteLimit = std::chrono::seconds(10);

http::response<http::string_body> plain(http::status status, unsigned version, std::string_view text) {
  http::response<http::string_body> res{status, version};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.body() = std::string(text);
  return res;
}

http::response<http::string_body> answer(const PageServer::State& s,
                                         const http::request<http::string_body>& req) {
  const unsigned v = req.version();
  const auto host = req.find(http::field::host);
  // A missing Host counts as a foreign one, and this test comes before those of method and path.
  if (host == req.end() || !platform::is_loopback_host(host->value(), s.port)) {
    return plain(http::status::forbidden, v, "forbidden\n");
  }
  if (req.method() != http::verb::get && req.method() != http::verb::head) {
    auto res = plain(http::status::method_not_allowed, v, "only GET and HEAD\n");
    res.set(http::field::allow, "GET, HEAD");
    return res;
  }
  const std::string_view target(req.target().data(), req.target().size());
  if (!target.starts_with(s.prefix)) return plain(http::status::not_found, v, "not found\n");
  // One character less than the prefix is cut, so the path keeps its leading slash: with a prefix
  // of /abc/, the target /abc/app.js becomes /app.js before it is resolved.
  const std::string path = assets::resolve_asset_path(target.substr(s.prefix.size() - 1));
  const assets::AssetEntry* entry = s.bundle->find(path);
  if (entry == nullptr) return plain(http::status::not_found, v, "not found\n");
  http::response<http::string_body> res{http::status::ok, v};
  res.set(http::field::content_type, assets::mime_for_path(path));
  res.set(http::field::cache_control, "no-store");
  res.set("X-Content-Type-Options", "nosniff");
  // Compared after resolving, so whichever target leads to index.html gets the copy with the
  // script rather than the bundle's bytes.
  if (path == kIndexPath) {
    res.body() = s.index_html;
  } else {
    res.body().assign(reinterpret_cast<const char*>(entry->data.data()), entry->data.size());
  }
  return res;
}

asio::awaitable<void> serve(PageServer::State& s, tcp::socket socket) {
  auto shared_stream = std::make_shared<beast::tcp_stream>(std::move(socket));
  beast::tcp_stream& stream = *shared_stream;
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(kMaxRequestHeaderBytes);
    parser.body_limit(kMaxRequestBodyBytes);  // read, so that a refused POST gets its answer
    // One thread runs the server, the pushing out included: the socket can be closed right there.
    auto waiting = platform::WaitingHeads::enter(s.heads, [weak = std::weak_ptr(shared_stream)] {
      if (const auto open = weak.lock()) {
        beast::error_code ignored;
        open->socket().close(ignored);
      }
    });
    stream.expires_after(platform::kHeadDeadline);
    auto [read_error, read_bytes] =
        co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
    (void)read_bytes;
    waiting.leave();
    if (read_error) {
      // A request we cannot take gets its answer; a closed or idle connection just ends.
      const auto& http_errors = http::make_error_code(http::error::bad_target).category();
      if (read_error != http::error::end_of_stream && read_error.category() == http_errors) {
        auto res = plain(http::status::bad_request, 11, "bad request\n");
        res.keep_alive(false);
        res.prepare_payload();
        co_await http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
      }
      break;
    }
    const http::request<http::string_body>& req = parser.get();
    const bool head = req.method() == http::verb::head;
    auto res = answer(s, req);
    // Framed by another page, the page would connect to the instance on that page's behalf.
    res.set("X-Frame-Options", "DENY");
    res.set("Content-Security-Policy", "frame-ancestors 'none'");
    res.keep_alive(req.keep_alive());
    res.prepare_payload();  // HEAD: the length the body would have, and only the header goes out
    http::response_serializer<http::string_body> serializer(res);
    stream.expires_after(kWriteLimit);
    auto [write_error, written] =
        head ? co_await http::async_write_header(stream, serializer, asio::as_tuple(asio::use_awaitable))
             : co_await http::async_write(stream, serializer, asio::as_tuple(asio::use_awaitable));
    (void)written;
    if (write_error || !res.keep_alive()) break;
  }
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

asio::awaitable<void> accept_loop(PageServer::State& s) {
  platform::AcceptBackoff backoff;
  asio::steady_timer pause(s.io);
  for (;;) {
    auto [error, socket] = co_await platform::accept_connection(s.acceptor, s.io.get_executor());
    if (error) {
      if (error == asio::error::operation_aborted || !s.acceptor.is_open()) co_return;
      if (!platform::is_transient_accept_error(error)) {
        log::debug_log().lib("sayfa sunucusu kapandi: " + error.message());
        co_return;
      }
      // Out of descriptors or buffers: wait a moment instead of spinning, then accept again.
      if (const auto line =
              s.accept_failures.admit("sayfa sunucusu baglanti kabul edemiyor: " + error.message(),
                                      common::LineThrottle::Clock::now()))
        log::debug_log().lib(*line);
      pause.expires_after(backoff.next());
      co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    backoff.reset();
    // The connection runs on its own, so a slow client does not hold up the next accept.
    asio::co_spawn(s.io, serve(s, std::move(socket)), asio::detached);
  }
}

}  // namespace

std::string inject_script(std::string_view html, std::string_view script) {
  const std::string element = "<script>" + std::string(script) + "</script>";
  // If the page begins with a bare html tag and then the head tag, the match is at 6 and the
  // script goes in at 12, ahead of what the head holds. The match is exact: a head tag with
  // attributes counts as none.
  const std::size_t head = html.find(kHeadTag);
  if (head == std::string_view::npos) return element + std::string(html);
  const std::size_t at = head + kHeadTag.size();
  return std::string(html.substr(0, at)) + element + std::string(html.substr(at));
}

common::Result<std::unique_ptr<PageServer>, std::string> PageServer::start(const assets::AssetBundle& bundle,
                                                                           std::uint16_t control_port,
                                                                           std::string_view control_token) {
  // Each error return comes before the thread starts, so it just drops the State.
  auto s = std::make_unique<State>();
  s->bundle = &bundle;
  const assets::AssetEntry* index = bundle.find(kIndexPath);
  if (index == nullptr) return std::string("sayfa sunucusu: paket index.html icermiyor");
  s->index_html =
      inject_script(std::string_view(reinterpret_cast<const char*>(index->data.data()), index->data.size()),
                    initialization_script(control_port, control_token));
  std::array<std::uint8_t, kPrefixBytes> random{};
  if (!platform::fill_random(random)) return std::string("sayfa sunucusu: rastgele kaynak calismadi");
  // 16 bytes are 128 bits, which at 6 bits a character need 22 characters; the extra one is for
  // the terminating null that sodium writes.
  char prefix[kPrefixTextSize + 1] = {};
  sodium_bin2base64(prefix, sizeof prefix, random.data(), random.size(),
                    sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  s->prefix = "/" + std::string(prefix, kPrefixTextSize) + "/";
  beast::error_code error;
  const tcp::endpoint loopback(asio::ip::make_address_v4("127.0.0.1"), 0);
  platform::open_acceptor(s->acceptor, loopback.protocol(), error);
  if (!error) s->acceptor.bind(loopback, error);
  if (!error) s->acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) return "sayfa sunucusu dinleyemedi: " + error.message();
  // Port 0 asked the system to choose, so the real number is known only after bind. It must be set
  // before the thread runs, as answer checks the Host against it.
  s->port = s->acceptor.local_endpoint().port();
  // Queued before run, which would return at once if it had no work.
  asio::co_spawn(s->io, accept_loop(*s), asio::detached);
  // The State stays at the same heap address when its unique_ptr moves into the PageServer, so
  // this pointer stays valid.
  State* raw = s.get();
  s->thread = std::thread([raw] {
    platform::set_current_thread_name("varnik-sayfa");
    raw->io.run();
  });
  return std::unique_ptr<PageServer>(new PageServer(std::move(s)));
}

PageServer::PageServer(std::unique_ptr<State> state) : state_(std::move(state)) {}

PageServer::~PageServer() {
  // Stopping leaves waiting coroutines suspended; their frames and sockets are destroyed with io.
  // The join must come before that, since the thread still uses the State.
  state_->io.stop();
  if (state_->thread.joinable()) state_->thread.join();
}

std::uint16_t PageServer::port() const noexcept {
  return state_->port;
}

std::string PageServer::origin() const {
  return "http://127.0.0.1:" + std::to_string(state_->port);
}

std::string PageServer::page_address() const {
  // The prefix brings both its slashes, so relative links in the page resolve beneath it.
  return origin() + state_->prefix;
}

}  // namespace varnik::editor::page_server
