#pragma once
// A UDP socket on 127.0.0.1 with a background thread handing every datagram to a callback. The base
// of the test stand-ins (STUN responder, relay, forwarder).

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "platform/udp_socket.hpp"

namespace varnik::test {

class LoopbackSocket {
 public:
  using Handler =
      std::function<void(const std::vector<std::uint8_t>& datagram, const platform::SocketAddress& from)>;

  // Bound to 127.0.0.`host` (another loopback address than the engines' when a test needs a
  // stranger), port chosen by the system; not yet receiving.
  explicit LoopbackSocket(std::uint8_t host = 1);
  ~LoopbackSocket();
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;

  // Starts the receiving thread; `handler` runs on it.
  void start(Handler handler);
  void stop();

  void send(const std::vector<std::uint8_t>& datagram, const platform::SocketAddress& to) const;
  platform::SocketAddress address() const { return address_; }
  std::uint16_t port() const { return std::get<platform::Ipv4Endpoint>(address_).port; }

 private:
  platform::UdpSocket socket_;
  platform::SocketAddress address_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

platform::SocketAddress loopback(std::uint16_t port, std::uint8_t host = 1);

}  // namespace varnik::test
