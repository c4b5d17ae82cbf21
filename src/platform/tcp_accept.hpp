#pragma once
// Listening and accepting on loopback with Asio so that no socket leaks into a child process
// (Asio itself opens and accepts without close-on-exec), and riding out the moments when the
// system has no descriptors or buffers to give instead of giving up or spinning.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/errc.hpp>
#include <boost/system/error_code.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <tuple>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace varnik::platform {

using TcpAcceptor = boost::asio::ip::tcp::acceptor;
using TcpSocket = boost::asio::ip::tcp::socket;

// Opens `acceptor` for `protocol`, non-blocking, with a socket no child process inherits
// (close-on-exec from its creation on POSIX; not inheritable on Windows). Any thread; allocates.
inline void open_acceptor(TcpAcceptor& acceptor, const boost::asio::ip::tcp& protocol,
                          boost::system::error_code& ec) {
#if defined(_WIN32)
  acceptor.open(protocol, ec);
  if (!ec)
    ::SetHandleInformation(reinterpret_cast<HANDLE>(static_cast<SOCKET>(acceptor.native_handle())),
                           HANDLE_FLAG_INHERIT, 0);
#else
  const int fd = ::socket(protocol.family(), SOCK_STREAM | SOCK_CLOEXEC, protocol.protocol());
  if (fd < 0) {
    ec.assign(errno, boost::system::system_category());
    return;
  }
  acceptor.assign(protocol, fd, ec);
  if (ec) {
    ::close(fd);
    return;
  }
#endif
  acceptor.non_blocking(true, ec);
}

// Accepts one connection on an acceptor made by `open_acceptor`; its socket runs on `executor` and
// no child process inherits it. Completes with the accept's error, if any. Any thread running the
// acceptor's executor; allocates.
template <typename Executor>
boost::asio::awaitable<std::tuple<boost::system::error_code, TcpSocket>> accept_connection(
    TcpAcceptor& acceptor, Executor executor) {
  constexpr auto tuple_awaitable = boost::asio::as_tuple(boost::asio::use_awaitable);
#if defined(_WIN32)
  auto [ec, socket] = co_await acceptor.async_accept(executor, tuple_awaitable);
  if (!ec)
    ::SetHandleInformation(reinterpret_cast<HANDLE>(static_cast<SOCKET>(socket.native_handle())),
                           HANDLE_FLAG_INHERIT, 0);
  co_return std::tuple<boost::system::error_code, TcpSocket>{ec, std::move(socket)};
#else
  for (;;) {
    const int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
    boost::system::error_code ec;
    if (fd >= 0) {
      TcpSocket socket(executor);
      socket.assign(acceptor.local_endpoint(ec).protocol(), fd, ec);
      if (ec) ::close(fd);
      co_return std::tuple<boost::system::error_code, TcpSocket>{ec, std::move(socket)};
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      ec.assign(errno, boost::system::system_category());
      co_return std::tuple<boost::system::error_code, TcpSocket>{ec, TcpSocket(executor)};
    }
    auto [wait_error] = co_await acceptor.async_wait(TcpAcceptor::wait_read, tuple_awaitable);
    if (wait_error)
      co_return std::tuple<boost::system::error_code, TcpSocket>{wait_error, TcpSocket(executor)};
  }
#endif
}

// Whether a failed accept only means "not now": out of descriptors, buffers or memory, or a
// connection that failed before it was taken (on Linux a pending connection's network errors come
// out of accept too). Any thread.
inline bool is_transient_accept_error(const boost::system::error_code& ec) noexcept {
  namespace error = boost::asio::error;
  using boost::system::errc::errc_t;
  if (ec == error::no_descriptors || ec == error::no_buffer_space || ec == error::no_memory ||
      ec == error::connection_aborted)
    return true;
  for (const errc_t passing :
       {errc_t::too_many_files_open_in_system, errc_t::protocol_error, errc_t::no_protocol_option,
        errc_t::network_down, errc_t::network_unreachable, errc_t::host_unreachable,
        errc_t::operation_not_supported, errc_t::operation_not_permitted}) {
    if (ec == passing) return true;
  }
#if !defined(_WIN32)
  if (ec.category() == boost::system::system_category() && (ec.value() == EHOSTDOWN || ec.value() == ENONET))
    return true;
#endif
  return false;
}

// How long to pause accepting after transient failures in a row: 100 ms, doubling up to 1 s.
// One thread.
class AcceptBackoff {
 public:
  static constexpr std::chrono::milliseconds kFirst{100};
  static constexpr std::chrono::milliseconds kLongest{1000};

  std::chrono::milliseconds next() noexcept {
    const auto pause = next_;
    next_ = std::min(next_ * 2, kLongest);
    return pause;
  }
  void reset() noexcept { next_ = kFirst; }

 private:
  std::chrono::milliseconds next_ = kFirst;
};

}  // namespace varnik::platform
