/*
 * Sends and receives UDP datagrams through one descriptor, kept in handle_, where a negative value
 * means none. The bind functions create the socket and hand it out by move, which empties the
 * source so that a descriptor is closed once. Addresses are converted to or from sockaddr_storage
 * at each call that needs one. A receive waits no longer than set_read_timeout allows and reports
 * its outcome as a status.
 */
#include "platform/udp_socket.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/native_address.hpp"

namespace varnik::platform {
namespace {

int fd_of(std::intptr_t handle) noexcept {
  return static_cast<int>(handle);
}

std::string error_text(int code) {
  char buffer[256] = {};
  // The GNU variant returns the text, which may or may not live in `buffer`.
  return std::string(::strerror_r(code, buffer, sizeof buffer)) + " (os error " + std::to_string(code) + ")";
}

}  // namespace

common::Result<UdpSocket, std::string> UdpSocket::bind_any_ipv4(std::uint16_t port) {
  return bind_ipv4(Ipv4Endpoint{{0, 0, 0, 0}, port});
}

common::Result<UdpSocket, std::string> UdpSocket::bind_ipv4(const Ipv4Endpoint& local) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return error_text(errno);
  // Owns fd from here on, so a failed bind closes it on return, after error_text has read errno.
  UdpSocket socket(fd);
  sockaddr_storage address;
  const auto length = static_cast<socklen_t>(to_native(local, address));
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) return error_text(errno);
  return socket;
}

UdpSocket::UdpSocket(UdpSocket&& other) noexcept : handle_(other.handle_) {
  other.handle_ = -1;
}

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(fd_of(handle_));
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

UdpSocket::~UdpSocket() {
  if (handle_ >= 0) ::close(fd_of(handle_));
}

bool UdpSocket::send_to(common::Bytes datagram, const SocketAddress& to) const noexcept {
  sockaddr_storage address;
  const auto length = static_cast<socklen_t>(to_native(to, address));
  // A datagram is sent whole or not at all, so any count but the full size, -1 included, is a
  // failure.
  return ::sendto(fd_of(handle_), datagram.data(), datagram.size(), MSG_NOSIGNAL,
                  reinterpret_cast<const sockaddr*>(&address),
                  length) == static_cast<ssize_t>(datagram.size());
}

Received UdpSocket::receive_from(common::MutableBytes buffer) const noexcept {
  Received result;
  sockaddr_storage from;
  socklen_t from_length = sizeof from;
  // A datagram longer than the buffer is cut to fit and its remainder is lost.
  const ssize_t n = ::recvfrom(fd_of(handle_), buffer.data(), buffer.size(), 0,
                               reinterpret_cast<sockaddr*>(&from), &from_length);
  if (n < 0) {
    const int code = errno;
    // An expired SO_RCVTIMEO shows up as EAGAIN. A signal is reported the same way, so TimedOut
    // can come before the time has passed.
    if (code == EAGAIN || code == EWOULDBLOCK || code == EINTR) {
      result.status = ReceiveStatus::TimedOut;
    } else if (code == ECONNREFUSED || code == ECONNRESET) {
      // On a connected socket this is usually the answer to an earlier send that found no listener
      // at the peer's port.
      result.status = ReceiveStatus::ConnectionReset;
    } else {
      result.status = ReceiveStatus::Failed;
      // Making the text may fail to allocate; the status is then returned without it, as nothing
      // may leave a noexcept method.
      try {
        result.error = error_text(code);
      } catch (...) {
      }
    }
    return result;
  }
  return received_datagram(static_cast<std::size_t>(n), from);
}

bool UdpSocket::set_read_timeout(std::optional<std::chrono::milliseconds> timeout) const noexcept {
  timeval tv{};
  if (timeout) {
    tv.tv_sec = static_cast<time_t>(timeout->count() / 1000);
    // The remainder is turned into microseconds: 1500 ms gives 1 s and 500000 us.
    tv.tv_usec = static_cast<suseconds_t>((timeout->count() % 1000) * 1000);
    if (tv.tv_sec == 0 && tv.tv_usec == 0) tv.tv_usec = 1;  // zero would mean "for ever"
  }
  return ::setsockopt(fd_of(handle_), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

std::optional<std::chrono::milliseconds> UdpSocket::read_timeout() const noexcept {
  timeval tv{};
  socklen_t length = sizeof tv;
  if (::getsockopt(fd_of(handle_), SOL_SOCKET, SO_RCVTIMEO, &tv, &length) != 0) return std::nullopt;
  // A zero time is the system's form of no timeout, so it gives the same nullopt as a failed
  // query.
  if (tv.tv_sec == 0 && tv.tv_usec == 0) return std::nullopt;
  return std::chrono::milliseconds(tv.tv_sec * 1000 + tv.tv_usec / 1000);
}

bool UdpSocket::connect(const SocketAddress& to) const noexcept {
  sockaddr_storage address;
  const auto length = static_cast<socklen_t>(to_native(to, address));
  // Sends nothing for UDP: it sets the default peer and makes the system drop datagrams from other
  // addresses.
  return ::connect(fd_of(handle_), reinterpret_cast<const sockaddr*>(&address), length) == 0;
}

std::optional<SocketAddress> UdpSocket::local_address() const noexcept {
  sockaddr_storage address;
  socklen_t length = sizeof address;
  if (::getsockname(fd_of(handle_), reinterpret_cast<sockaddr*>(&address), &length) != 0) return std::nullopt;
  return from_native(address);
}

}  // namespace varnik::platform
