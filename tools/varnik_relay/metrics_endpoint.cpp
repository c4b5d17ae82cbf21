#include "varnik_relay/metrics_endpoint.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <cctype>
#include <chrono>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/socket_address_text.hpp"
#include "platform/waiting_heads.hpp"
#include "varnik_relay/asio_address.hpp"

namespace varnik::relay_tool {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

struct MetricsEndpoint::State {
  explicit State(asio::io_context& io) : acceptor(io) {}
  tcp::acceptor acceptor;
  std::function<std::string()> text;
  platform::SocketAddress address;
  std::size_t connections = 0;
  const std::shared_ptr<platform::WaitingHeads> heads = std::make_shared<platform::WaitingHeads>();
};

namespace {

constexpr std::uint32_t kMaxHeaderBytes = 8 * 1024;
constexpr std::uint64_t kMaxBodyBytes = 1024;

// A Host header naming this endpoint on loopback: 127.x.x.x or [::1] with its port, or the name
// "localhost" with it (what a Prometheus target "localhost:9464" sends). A page in a browser that
// reaches loopback through a DNS name of its own choosing sends that name instead.
bool loopback_host(std::string_view host, std::uint16_t port) {
  if (platform::is_loopback_host(host, port)) return true;
  constexpr std::string_view kName = "localhost:";
  // A bare "localhost:" is refused here too, and the loop below can index the whole prefix without
  // running past the end of a short host.
  if (host.size() <= kName.size()) return false;
  for (std::size_t i = 0; i < kName.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(host[i])) != kName[i]) return false;
  // The port is compared as text, so for port 9464 "localhost:9464" passes, while
  // "localhost:09464" and "localhost" without a port do not.
  return host.substr(kName.size()) == std::to_string(port);
}

// Checks the host first, then the method, then the path, so a request with a foreign Host learns
// nothing about which paths exist. The text callback runs only once all three have passed.
http::response<http::string_body> answer(const MetricsEndpoint::State& s,
                                         const http::request<http::string_body>& req) {
  const auto plain = [&](http::status status, std::string body) {
    http::response<http::string_body> res{status, req.version()};
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.body() = std::move(body);
    return res;
  };
  // A page in a browser on this machine reaches loopback through a name of its own choosing; its
  // Host header then names that, and it gets nothing.
  const auto host = req.find(http::field::host);
  if (host == req.end() || !loopback_host(std::string_view(host->value().data(), host->value().size()),
                                          platform::port_of(s.address)))
    return plain(http::status::forbidden, "forbidden\n");
  if (req.method() != http::verb::get && req.method() != http::verb::head) {
    auto res = plain(http::status::method_not_allowed, "only GET and HEAD\n");
    res.set(http::field::allow, "GET, HEAD");
    return res;
  }
  if (req.target() != "/metrics") return plain(http::status::not_found, "not found; try /metrics\n");
  auto res = plain(http::status::ok, s.text());
  // Replaces the plain type set by the lambda: version=0.0.4 tells Prometheus which text format
  // the body is in.
  res.set(http::field::content_type, "text/plain; version=0.0.4; charset=utf-8");
  res.set(http::field::cache_control, "no-store");
  return res;
}

asio::awaitable<void> serve(std::shared_ptr<MetricsEndpoint::State> s, tcp::socket socket) {
  auto shared_stream = std::make_shared<beast::tcp_stream>(std::move(socket));
  beast::tcp_stream& stream = *shared_stream;
  beast::flat_buffer buffer;
  http::request_parser<http::string_body> parser;
  parser.header_limit(kMaxHeaderBytes);
  parser.body_limit(kMaxBodyBytes);
  // Idle connections cannot take every place: the one waiting longest for its head makes way.
  // The endpoint runs on the one thread of its context, the pushing out included.
  auto waiting = platform::WaitingHeads::enter(s->heads, [weak = std::weak_ptr(shared_stream)] {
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
  // A request gets its answer and a malformed one a 400; a connection closed or silent gets none.
  std::optional<http::response<http::string_body>> res;
  if (!read_error) {
    res = answer(*s, parser.get());
  } else if (read_error.category() == http::make_error_code(http::error::bad_target).category() &&
             read_error != http::error::end_of_stream) {
    res.emplace(http::status::bad_request, 11);
    res->body() = "bad request\n";
  }
  if (res) {
    const bool head = !read_error && parser.get().method() == http::verb::head;
    res->keep_alive(false);
    res->prepare_payload();
    http::response_serializer<http::string_body> serializer(*res);
    stream.expires_after(std::chrono::seconds(kMetricsRequestSeconds));
    auto [write_error, written] =
        head ? co_await http::async_write_header(stream, serializer, asio::as_tuple(asio::use_awaitable))
             : co_await http::async_write(stream, serializer, asio::as_tuple(asio::use_awaitable));
    (void)write_error;
    (void)written;
  }
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  --s->connections;
}

asio::awaitable<void> accept_loop(std::shared_ptr<MetricsEndpoint::State> s) {
  for (;;) {
    auto [error, socket] = co_await s->acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    if (error) {
      // The destructor closes the acceptor, which ends the pending accept with operation_aborted;
      // this is how the loop stops and drops its hold on State.
      if (error == asio::error::operation_aborted || !s->acceptor.is_open()) co_return;
      continue;
    }
    if (s->connections >= kMaxMetricsConnections) continue;  // closed at once: too many at a time
    // Counted before the coroutine is launched, so the next accept already sees this connection;
    // serve() takes it off again as its last step.
    ++s->connections;
    asio::co_spawn(s->acceptor.get_executor(), serve(s, std::move(socket)), asio::detached);
  }
}

}  // namespace

common::Result<std::unique_ptr<MetricsEndpoint>, std::string> MetricsEndpoint::start(
    asio::io_context& io, const platform::SocketAddress& address, std::function<std::string()> text) {
  auto s = std::make_shared<State>(io);
  s->text = std::move(text);
  const tcp::endpoint at(to_asio_address(address), platform::port_of(address));
  beast::error_code error;
  s->acceptor.open(at.protocol(), error);
  // Must come before bind to have an effect. On POSIX systems it lets a restarted relay bind while
  // old connections on the port are still in TIME_WAIT.
  if (!error) s->acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) s->acceptor.bind(at, error);
  if (!error) s->acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) return "metrics: cannot listen on " + platform::to_text(address) + ": " + error.message();
  const tcp::endpoint bound = s->acceptor.local_endpoint(error);
  // Read back from the socket because port 0 is replaced by a real port at bind. It must be stored
  // before requests are served, since answer() compares the Host port with it.
  s->address = from_asio(bound.address(), bound.port());
  asio::co_spawn(io, accept_loop(s), asio::detached);
  return std::unique_ptr<MetricsEndpoint>(new MetricsEndpoint(std::move(s)));
}

MetricsEndpoint::MetricsEndpoint(std::shared_ptr<State> state) noexcept : state_(std::move(state)) {}

MetricsEndpoint::~MetricsEndpoint() {
  beast::error_code ignored;
  state_->acceptor.close(ignored);
}

const platform::SocketAddress& MetricsEndpoint::address() const noexcept {
  return state_->address;
}

}  // namespace varnik::relay_tool
