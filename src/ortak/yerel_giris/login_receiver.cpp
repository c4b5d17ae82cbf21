#include "ortak/yerel_giris/login_receiver.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <memory>
#include <thread>
#include <utility>

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/write.hpp>

namespace varnik::ortak::yerel_giris {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

// Everything the receiver thread owns; the listener is bound to the context, so they travel
// together.
struct Receiver {
  explicit Receiver(std::string state) : login(std::move(state)) {}
  asio::io_context io{1};
  tcp::acceptor listener{io};
  LoginState login;
  ReceiverTiming timing;
};

void serve(Receiver& receiver) {
  const auto deadline = Clock::now() + receiver.timing.lifetime;
  while (Clock::now() < deadline && !receiver.login.delivered) {
    error_code ec;
    tcp::socket socket(receiver.io);
    receiver.listener.accept(socket, ec);
    if (ec) {
      std::this_thread::sleep_for(receiver.timing.idle_poll);
      continue;
    }
    // On Windows an accepted socket inherits the listener's non-blocking mode.
    socket.non_blocking(false, ec);
    Connection connection(receiver.io, std::move(socket));
    if (auto request = read_request(connection, receiver.timing.read_timeout, deadline)) {
      write_response(connection, route_request(*request, receiver.login));
    }
  }
}

StartError socket_error(const error_code& ec) {
  return {StartErrorKind::Socket, ec.message()};
}

}  // namespace

std::optional<std::size_t> Connection::read_some(std::span<char> into,
                                                 std::chrono::milliseconds timeout) noexcept {
  // Asio's synchronous reads ignore socket time-outs, so a read is an asynchronous one run for at
  // most `timeout` on this thread.
  std::optional<error_code> outcome;
  std::size_t got = 0;
  socket_.async_read_some(asio::buffer(into.data(), into.size()), [&](const error_code& ec, std::size_t n) {
    outcome = ec;
    got = n;
  });
  io_.restart();
  io_.run_for(timeout);
  if (!outcome) {
    error_code ignored;
    socket_.cancel(ignored);
    io_.restart();
    io_.run();
    return std::nullopt;
  }
  if (*outcome == asio::error::eof) return 0;
  if (*outcome || got == 0) return std::nullopt;
  return got;
}

void Connection::write_all(std::string_view bytes) noexcept {
  error_code ignored;
  asio::write(socket_, asio::buffer(bytes.data(), bytes.size()), ignored);
}

void Connection::close() noexcept {
  error_code ignored;
  if (!socket_.is_open()) return;
  // Ending our side first lets the peer read the whole answer before the close.
  socket_.shutdown(tcp::socket::shutdown_send, ignored);
  socket_.close(ignored);
}

std::optional<ReceiverRequest> read_request(Connection& connection, std::chrono::milliseconds read_timeout,
                                            Clock::time_point deadline) {
  std::array<char, kReadChunkSize> chunk{};
  RequestReader reader;
  while (true) {
    // A client trickling bytes could otherwise hold the receiver far beyond its lifetime.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= std::chrono::milliseconds::zero()) return std::nullopt;
    const auto got = connection.read_some(chunk, std::min(read_timeout, left));
    if (!got) return std::nullopt;
    const auto progress =
        *got == 0 ? reader.end_of_stream() : reader.append(std::string_view(chunk.data(), *got));
    if (progress == RequestReader::Progress::Complete) return reader.take();
    if (progress == RequestReader::Progress::GiveUp) return std::nullopt;
  }
}

void write_response(Connection& connection, const ReceiverResponse& response) {
  connection.write_all(format_response_head(response) + response.body);
}

common::Result<std::uint16_t, StartError> start_login_receiver(std::string state, std::uint16_t port,
                                                               const ReceiverTiming& timing) {
  if (state.size() < kMinStateSize) return StartError{StartErrorKind::InvalidInput, "durum degeri cok kisa"};

  // Making the context also initialises the socket layer where the system needs it (Windows).
  std::unique_ptr<Receiver> receiver;
  try {
    receiver = std::make_unique<Receiver>(std::move(state));
  } catch (const std::exception& e) {
    return StartError{StartErrorKind::Thread, e.what()};
  }
  receiver->timing = timing;
  auto& listener = receiver->listener;
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  error_code ec;
  listener.open(endpoint.protocol(), ec);
  if (ec) return socket_error(ec);
#if !defined(_WIN32)
  // Lets a port whose earlier connections linger in TIME_WAIT be bound again; a port that someone
  // listens on is still refused. (On Windows the same option would let others take the port.)
  listener.set_option(tcp::acceptor::reuse_address(true), ec);
  if (ec) return socket_error(ec);
#endif
  listener.bind(endpoint, ec);
  if (!ec) listener.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return socket_error(ec);
  const auto bound = listener.local_endpoint(ec);
  if (!ec) listener.non_blocking(true, ec);
  if (ec) return socket_error(ec);

  try {
    // Detached: the receiver owns everything it touches and ends by itself. The module is never
    // unloaded (it is linked with -z nodelete), so a receiver may outlive the instance that started
    // it without running code that is gone.
    std::thread([receiver = std::move(receiver)]() noexcept {
      try {
        serve(*receiver);
      } catch (...) {
        // Out of memory while serving: end this sign-in rather than the host.
      }
    }).detach();
  } catch (const std::exception& e) {
    return StartError{StartErrorKind::Thread, e.what()};
  }
  return bound.port();
}

}  // namespace varnik::ortak::yerel_giris
