#pragma once
// A WebSocket client for tests of the control server: connects on loopback, sends text or binary
// messages and reads with a time-out.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace varnik::test {

struct WsMessage {
  bool binary = false;
  std::string bytes;
  std::vector<float> floats() const;  // a binary message as little-endian 32-bit floats
};

class WsClient {
 public:
  // Connects and performs the handshake with the given Origin (none: no header) and Host
  // (default "127.0.0.1:PORT") on `target`, by default the one with the access token that the
  // server's connection file next to this process's log gives ("/" without one). `status` gets the
  // HTTP status when the server refuses.
  static std::optional<WsClient> connect(std::uint16_t port, std::optional<std::string> origin = std::nullopt,
                                         std::optional<std::string> host = std::nullopt,
                                         int* status = nullptr,
                                         std::optional<std::string> target = std::nullopt);
  // The target that carries the access token of the server on `port`, from its connection file.
  static std::string target_for(std::uint16_t port);

  WsClient(WsClient&&) = default;
  ~WsClient();

  // The next message within `timeout`, or nothing (time-out, closed).
  std::optional<WsMessage> read(std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));
  // Reads until `pred` holds for a message or `timeout` passes.
  template <typename Pred>
  std::optional<WsMessage> read_until(Pred pred,
                                      std::chrono::milliseconds timeout = std::chrono::milliseconds(3000)) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      auto m = read(
          std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()));
      if (m && pred(*m)) return m;
    }
    return std::nullopt;
  }
  // Reads (and drops) until the server ends the connection; false when `timeout` passes first.
  bool wait_closed(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
  bool send_text(const std::string& text);
  bool send_binary(const std::string& bytes);
  // Ends the sending direction only (the socket stays open to read), as a client may.
  void half_close();
  void close();

 private:
  WsClient() = default;
  void set_read_timeout(std::chrono::milliseconds timeout);
  std::unique_ptr<boost::asio::io_context> io_;
  std::unique_ptr<boost::beast::websocket::stream<boost::asio::ip::tcp::socket>> ws_;
};

}  // namespace varnik::test
