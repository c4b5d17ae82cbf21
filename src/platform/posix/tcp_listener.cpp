/*
 * Creates each descriptor close-on-exec in a single system call, then hands it to an Asio object
 * through one shared helper, with failures returned as error codes.
 */
#include "platform/tcp_listener.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace varnik::platform {
namespace {

using boost::system::error_code;
using tcp = boost::asio::ip::tcp;

// Call straight after the failed system call, before another call can overwrite errno.
error_code last_error() noexcept {
  return {errno, boost::system::system_category()};
}

// Hands `fd` to `object`, closing it when Asio refuses it.
template <typename AsioSocket>
error_code adopt(AsioSocket& object, int fd) noexcept {
  error_code ec;
  object.assign(tcp::v4(), fd, ec);
  if (ec) ::close(fd);
  return ec;
}

}  // namespace

error_code open_ipv4_listener(tcp::acceptor& listener) noexcept {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return last_error();
  return adopt(listener, fd);
}

error_code accept_waiting(tcp::acceptor& listener, tcp::socket& socket) noexcept {
  int fd = -1;
  // A signal can interrupt the call before it takes a connection, so only EINTR retries; an empty
  // queue gives EAGAIN, which leaves the loop and is returned.
  do {
    fd = ::accept4(listener.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return last_error();
  return adopt(socket, fd);
}

}  // namespace varnik::platform
