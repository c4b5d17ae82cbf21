#pragma once
// A UDP socket on IPv4, and host-name resolution. Everything is non-throwing; errors are values.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "common/bytes.hpp"
#include "common/result.hpp"
#include "platform/socket_address.hpp"

namespace varnik::platform {

enum class ReceiveStatus : std::uint8_t {
  Ok,
  TimedOut,         // the read time-out passed, or the call would block
  ConnectionReset,  // the system reports that an earlier datagram was refused
  Failed,           // anything else; see `error`
};

struct Received {
  ReceiveStatus status = ReceiveStatus::Failed;
  std::size_t size = 0;  // bytes stored (a longer datagram is cut to the buffer)
  SocketAddress from{};
  std::string error;  // set only for Failed
};

class UdpSocket {
 public:
  // Binds to 0.0.0.0 and `port` (0: the system picks). Set-up threads; allocates.
  static common::Result<UdpSocket, std::string> bind_any_ipv4(std::uint16_t port = 0);
  // Binds to one local IPv4 address and port.
  static common::Result<UdpSocket, std::string> bind_ipv4(const Ipv4Endpoint& local);

  UdpSocket(UdpSocket&& other) noexcept;
  UdpSocket& operator=(UdpSocket&& other) noexcept;
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;
  ~UdpSocket();

  // Any thread; a datagram per call. Sends and receives may run concurrently on different threads.
  bool send_to(common::Bytes datagram, const SocketAddress& to) const noexcept;
  // Blocks up to the read time-out. Only allocates for a Failed result's text.
  Received receive_from(common::MutableBytes buffer) const noexcept;

  // None: block for ever. Set-up and owning threads.
  bool set_read_timeout(std::optional<std::chrono::milliseconds> timeout) const noexcept;
  std::optional<std::chrono::milliseconds> read_timeout() const noexcept;

  // Fixes the peer address (selects the outgoing interface; sends nothing for UDP).
  bool connect(const SocketAddress& to) const noexcept;
  std::optional<SocketAddress> local_address() const noexcept;

 private:
  explicit UdpSocket(std::intptr_t handle) noexcept : handle_(handle) {}
  std::intptr_t handle_ = -1;
};

// The first IPv4 address of `host` (a name or a literal) with `port`, or nothing. Blocks on the
// resolver; allocates.
std::optional<Ipv4Endpoint> resolve_ipv4(const std::string& host, std::uint16_t port);

}  // namespace varnik::platform
