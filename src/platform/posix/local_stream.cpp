/*
 * Makes a connected pair of Unix stream sockets and moves bytes through them. Each object holds
 * one descriptor in fd_, where -1 means closed. A reader sleeps in wait_readable and then takes
 * what has arrived with read_now, which does not block, while write_all may block until the system
 * has taken all the bytes.
 */
#include "platform/local_stream.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace varnik::platform {

common::Result<std::pair<LocalStream, LocalStream>, std::string> LocalStream::pair() {
  int fds[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
    return std::string("cannot make a socket pair: ") + std::strerror(errno);
  return std::pair<LocalStream, LocalStream>(LocalStream(fds[0]), LocalStream(fds[1]));
}

LocalStream& LocalStream::operator=(LocalStream&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

std::optional<std::size_t> LocalStream::read_now(std::span<char> into) noexcept {
  if (fd_ < 0) return std::nullopt;
  for (;;) {
    const ssize_t n = ::recv(fd_, into.data(), into.size(), MSG_DONTWAIT);
    if (n > 0) return static_cast<std::size_t>(n);
    // The other end has closed: nullopt means the stream is over, while a count of zero means only
    // that nothing is waiting yet.
    if (n == 0) return std::nullopt;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::size_t{0};
    return std::nullopt;
  }
}

bool LocalStream::wait_readable(std::chrono::milliseconds timeout) noexcept {
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  const int r = ::poll(&p, 1, static_cast<int>(timeout.count()));
  // Also true on a hang-up or error, which poll reports unasked; the next read_now tells them
  // apart from data.
  return r > 0;
}

bool LocalStream::write_all(std::string_view bytes) noexcept {
  while (fd_ >= 0 && !bytes.empty()) {
    // Without MSG_NOSIGNAL, writing to a closed peer would raise SIGPIPE, which ends the process
    // by default.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return fd_ >= 0;
}

void LocalStream::close() noexcept {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

}  // namespace varnik::platform
