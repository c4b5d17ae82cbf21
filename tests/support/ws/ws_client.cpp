#include "support/ws/ws_client.hpp"

#if !defined(_WIN32)
#include <sys/socket.h>
#endif
#include <boost/beast/http.hpp>

#include <cstring>

#include "log/debug_log.hpp"
#include "ws_streamer/connection_file.hpp"
#include "ws_streamer/handshake_policy.hpp"

namespace varnik::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

std::vector<float> WsMessage::floats() const {
  std::vector<float> out(bytes.size() / 4);
  std::memcpy(out.data(), bytes.data(), out.size() * 4);  // the test machines are little-endian
  return out;
}

std::string WsClient::target_for(std::uint16_t port) {
  const auto log_file = log::log_file_path();
  const auto info =
      log_file ? ws_streamer::read_connection_file(log_file->parent_path(), port) : std::nullopt;
  return info ? std::string(ws_streamer::kAccessTokenPrefix) + info->token : std::string("/");
}

std::optional<WsClient> WsClient::connect(std::uint16_t port, std::optional<std::string> origin,
                                          std::optional<std::string> host, int* status,
                                          std::optional<std::string> target) {
  WsClient c;
  c.io_ = std::make_unique<asio::io_context>();
  c.ws_ = std::make_unique<websocket::stream<asio::ip::tcp::socket>>(*c.io_);
  boost::system::error_code ec;
  c.ws_->next_layer().connect({asio::ip::make_address_v4("127.0.0.1"), port}, ec);
  if (ec) return std::nullopt;
  c.ws_->set_option(websocket::stream_base::decorator([origin](websocket::request_type& req) {
    if (origin) req.set(beast::http::field::origin, *origin);
  }));
  websocket::response_type response;
  c.ws_->handshake(response, host.value_or("127.0.0.1:" + std::to_string(port)),
                   target ? *target : target_for(port), ec);
  if (status) *status = static_cast<int>(response.result_int());
  if (ec) return std::nullopt;
  return c;
}

void WsClient::set_read_timeout(std::chrono::milliseconds timeout) {
#if defined(_WIN32)
  const DWORD millis = timeout.count() > 0 ? static_cast<DWORD>(timeout.count()) : 1;
  ::setsockopt(ws_->next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO,
               reinterpret_cast<const char*>(&millis), sizeof millis);
#else
  timeval tv{static_cast<time_t>(timeout.count() / 1000),
             static_cast<suseconds_t>((timeout.count() % 1000) * 1000)};
  if (tv.tv_sec == 0 && tv.tv_usec == 0) tv.tv_usec = 1000;
  ::setsockopt(ws_->next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
#endif
}

WsClient::~WsClient() {
  if (ws_ && ws_->is_open()) {
    boost::system::error_code ec;
    ws_->next_layer().close(ec);
  }
}

std::optional<WsMessage> WsClient::read(std::chrono::milliseconds timeout) {
  if (!ws_ || !ws_->is_open()) return std::nullopt;
  set_read_timeout(timeout);
  beast::flat_buffer buffer;
  boost::system::error_code ec;
  ws_->read(buffer, ec);
  if (ec) return std::nullopt;
  return WsMessage{ws_->got_binary(), beast::buffers_to_string(buffer.data())};
}

bool WsClient::wait_closed(std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (!ws_ || !ws_->is_open()) return true;
    set_read_timeout(std::chrono::milliseconds(100));
    beast::flat_buffer buffer;
    boost::system::error_code ec;
    ws_->read(buffer, ec);
    if (ec && ec != asio::error::would_block && ec != asio::error::try_again) return true;
  }
  return false;
}

void WsClient::half_close() {
  boost::system::error_code ec;
  ws_->next_layer().shutdown(asio::ip::tcp::socket::shutdown_send, ec);
}

bool WsClient::send_text(const std::string& text) {
  boost::system::error_code ec;
  ws_->text(true);
  ws_->write(asio::buffer(text), ec);
  return !ec;
}

bool WsClient::send_binary(const std::string& bytes) {
  boost::system::error_code ec;
  ws_->binary(true);
  ws_->write(asio::buffer(bytes), ec);
  return !ec;
}

void WsClient::close() {
  boost::system::error_code ec;
  ws_->close(websocket::close_code::normal, ec);
}

}  // namespace varnik::test
