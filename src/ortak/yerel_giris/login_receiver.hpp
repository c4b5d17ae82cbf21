#pragma once
// The loopback sign-in receiver: a tiny HTTP/1.1 server on 127.0.0.1 that carries the result of a
// browser sign-in back to the editor page, guarded by a state value only the page and the browser
// tab know. Each receiver runs on a thread of its own until the page has fetched the tokens or its
// lifetime has passed.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "common/result.hpp"
#include "ortak/yerel_giris/receiver_request.hpp"
#include "ortak/yerel_giris/request_router.hpp"

namespace varnik::ortak::yerel_giris {

// The shortest state value accepted; the page makes 64 hexadecimal characters.
inline constexpr std::size_t kMinStateSize = 32;

struct ReceiverTiming {
  std::chrono::milliseconds lifetime{std::chrono::seconds(600)};
  std::chrono::milliseconds idle_poll{50};
  std::chrono::milliseconds read_timeout{std::chrono::seconds(5)};  // per read
};

enum class StartErrorKind : std::uint8_t {
  InvalidInput,  // the state value is too short
  Socket,        // binding or setting up the listener failed, for example the port is in use
  Thread,        // no thread could be started
};

struct StartError {
  StartErrorKind kind = StartErrorKind::Socket;
  std::string text;
};

// Binds 127.0.0.1:`port` (0: the system picks) and starts a detached receiver thread for the state
// value; returns the bound port. There is no way to stop the receiver early. Editor thread;
// allocates.
common::Result<std::uint16_t, StartError> start_login_receiver(std::string state, std::uint16_t port,
                                                               const ReceiverTiming& timing = {});

// An accepted connection with timed reads. Owned by the receiver thread; the context runs only
// inside its calls.
class Connection {
 public:
  Connection(boost::asio::io_context& io, boost::asio::ip::tcp::socket socket) noexcept
      : io_(io), socket_(std::move(socket)) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { close(); }

  // Bytes read into `into` (0: the peer ended its stream), or nothing on an error or when `timeout`
  // passed first. Owning thread; does not allocate beyond Asio's handler memory.
  std::optional<std::size_t> read_some(std::span<char> into, std::chrono::milliseconds timeout) noexcept;
  // Writes all of `bytes`; errors are ignored. Owning thread; does not allocate.
  void write_all(std::string_view bytes) noexcept;
  // Ends the stream and closes; idempotent. Owning thread; does not allocate.
  void close() noexcept;

 private:
  boost::asio::io_context& io_;
  boost::asio::ip::tcp::socket socket_;
};

// One request read from `connection`, each read waiting at most `read_timeout` and none past
// `deadline`; nothing when the request is unreadable, oversized, malformed or too slow. Receiver
// thread; allocates.
std::optional<ReceiverRequest> read_request(Connection& connection, std::chrono::milliseconds read_timeout,
                                            std::chrono::steady_clock::time_point deadline);

// Writes the head and the body of `response`, ignoring errors. Receiver thread; allocates.
void write_response(Connection& connection, const ReceiverResponse& response);

}  // namespace varnik::ortak::yerel_giris
