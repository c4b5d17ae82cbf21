/*
 * Wraps a UDP socket bound to a loopback address with one receiving thread that passes each
 * datagram to a handler. The thread polls a stop flag between reads, and stop() or the destructor
 * sets the flag and joins it.
 */
#include "support/net/loopback_socket.hpp"

#include <array>
#include <stdexcept>

namespace varnik::test {
namespace {

platform::UdpSocket bind_loopback(std::uint8_t host) {
  auto s = platform::UdpSocket::bind_ipv4(platform::Ipv4Endpoint{{127, 0, 0, host}, 0});
  if (!s.ok()) throw std::runtime_error("bind: " + s.error());
  // The timeout bounds each read, so an idle receiving thread still gets to see the stop flag.
  s.value().set_read_timeout(std::chrono::milliseconds(20));
  return std::move(s).value();
}

}  // namespace

platform::SocketAddress loopback(std::uint16_t port, std::uint8_t host) {
  return platform::Ipv4Endpoint{{127, 0, 0, host}, port};
}

LoopbackSocket::LoopbackSocket(std::uint8_t host) : socket_(bind_loopback(host)) {
  // The socket was bound to port 0, so the real port is known only by asking the socket.
  address_ = *socket_.local_address();
}

LoopbackSocket::~LoopbackSocket() {
  stop();
}

void LoopbackSocket::start(Handler handler) {
  thread_ = std::thread([this, handler = std::move(handler)] {
    std::array<std::uint8_t, 4096> buffer{};
    while (!stop_.load()) {
      const auto r = socket_.receive_from(buffer);
      // Timeouts land here too and lead back to the flag check.
      if (r.status != platform::ReceiveStatus::Ok) continue;
      handler(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(r.size)),
              r.from);
    }
  });
}

void LoopbackSocket::stop() {
  stop_.store(true);
  // Not joinable if start() was never called or stop() has already run, so repeated stops do no
  // harm.
  if (thread_.joinable()) thread_.join();
}

void LoopbackSocket::send(const std::vector<std::uint8_t>& datagram,
                          const platform::SocketAddress& to) const {
  socket_.send_to(datagram, to);
}

}  // namespace varnik::test
