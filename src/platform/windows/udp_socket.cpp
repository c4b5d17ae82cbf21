/*
 * Owns one Winsock UDP socket: binding creates it, a move hands it over and the destructor closes
 * it. Addresses are converted to or from the native form around each system call. The read
 * time-out lives in the socket's own SO_RCVTIMEO option, not in the object: set_read_timeout
 * writes it, and read_timeout and receive_from ask the socket for it. Binding reports failure as
 * text, receiving as a status, and the other calls as false or nothing.
 */
#include "platform/udp_socket.hpp"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format on

#include <cstring>

#include "platform/native_address.hpp"
#include "platform/windows/wide_text.hpp"
#include "platform/windows/winsock.hpp"

namespace varnik::platform {
namespace {

SOCKET socket_of(std::intptr_t handle) noexcept {
  return static_cast<SOCKET>(handle);
}

constexpr std::intptr_t kNoSocket = -1;
// The handle is kept as a signed integer, so "no socket" must be the same value after the cast
// from Winsock's unsigned one.
static_assert(static_cast<std::intptr_t>(INVALID_SOCKET) == kNoSocket);

// Ignoring kNoSocket is what lets a moved-from object be destroyed or assigned to.
void close_socket(std::intptr_t handle) noexcept {
  if (handle != kNoSocket) ::closesocket(socket_of(handle));
}

}  // namespace

common::Result<UdpSocket, std::string> UdpSocket::bind_any_ipv4(std::uint16_t port) {
  // Port 0 leaves the choice to the system; local_address then tells which port it gave.
  return bind_ipv4(Ipv4Endpoint{{0, 0, 0, 0}, port});
}

common::Result<UdpSocket, std::string> UdpSocket::bind_ipv4(const Ipv4Endpoint& local) {
  if (!windows::winsock_ready()) return std::string("Winsock could not be started");
  // Child processes do not inherit the handle; an inherited one could keep the port taken after
  // this process closes its own.
  const SOCKET s = ::WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return windows::error_text(static_cast<std::uint32_t>(::WSAGetLastError()));
  // Ownership starts here, so a failed bind below closes the socket on return. The error text is
  // built before that destructor runs, so closing cannot change the error code it reads.
  UdpSocket socket(static_cast<std::intptr_t>(s));
  // Another program may not bind the same port while we hold it.
  BOOL exclusive = TRUE;
  ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
               sizeof exclusive);
  sockaddr_storage address;
  const int length = to_native(local, address);
  if (::bind(s, reinterpret_cast<const sockaddr*>(&address), length) != 0)
    return windows::error_text(static_cast<std::uint32_t>(::WSAGetLastError()));
  return socket;
}

UdpSocket::UdpSocket(UdpSocket&& other) noexcept : handle_(other.handle_) {
  other.handle_ = kNoSocket;
}

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
  // Without this test, assigning an object to itself would close its socket and leave it with
  // none.
  if (this != &other) {
    close_socket(handle_);
    handle_ = other.handle_;
    other.handle_ = kNoSocket;
  }
  return *this;
}

UdpSocket::~UdpSocket() {
  close_socket(handle_);
}

// True means the system took the whole datagram, not that it arrived.
bool UdpSocket::send_to(common::Bytes datagram, const SocketAddress& to) const noexcept {
  sockaddr_storage address;
  const int length = to_native(to, address);
  return ::sendto(socket_of(handle_), reinterpret_cast<const char*>(datagram.data()),
                  static_cast<int>(datagram.size()), 0, reinterpret_cast<const sockaddr*>(&address),
                  length) == static_cast<int>(datagram.size());
}

Received UdpSocket::receive_from(common::MutableBytes buffer) const noexcept {
  Received result;
  // The read time-out is waited for here: not every Windows socket layer (Wine's among them)
  // honours SO_RCVTIMEO on a blocking receive.
  DWORD millis = 0;
  int millis_length = sizeof millis;
  // When the option cannot be read or is 0, the wait is skipped and recvfrom below blocks on its
  // own terms.
  if (::getsockopt(socket_of(handle_), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<char*>(&millis),
                   &millis_length) == 0 &&
      millis != 0) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(socket_of(handle_), &readable);
    // Whole seconds and the rest in microseconds: 1500 ms becomes 1 s and 500000 µs.
    timeval wait{static_cast<long>(millis / 1000), static_cast<long>((millis % 1000) * 1000)};
    // Only a result of 0 means that time ran out. An error from select falls through, and recvfrom
    // then reports what is wrong. Windows ignores the first argument.
    if (::select(0, &readable, nullptr, nullptr, &wait) == 0) {
      result.status = ReceiveStatus::TimedOut;
      return result;
    }
  }
  sockaddr_storage from;
  int from_length = sizeof from;
  int n = ::recvfrom(socket_of(handle_), reinterpret_cast<char*>(buffer.data()),
                     static_cast<int>(buffer.size()), 0, reinterpret_cast<sockaddr*>(&from), &from_length);
  if (n == SOCKET_ERROR) {
    const int code = ::WSAGetLastError();
    if (code == WSAEMSGSIZE) {
      // A longer datagram: Windows fills the buffer and reports the rest as lost.
      n = static_cast<int>(buffer.size());
    } else {
      // A time-out, an empty non-blocking socket and an interrupted call all mean that no datagram
      // came, so callers see one status for them.
      if (code == WSAETIMEDOUT || code == WSAEWOULDBLOCK || code == WSAEINTR) {
        result.status = ReceiveStatus::TimedOut;
      } else if (code == WSAECONNRESET || code == WSAECONNREFUSED || code == WSAENETRESET) {
        // An ICMP "unreachable" for an earlier datagram of ours.
        result.status = ReceiveStatus::ConnectionReset;
      } else {
        result.status = ReceiveStatus::Failed;
        // Building the text allocates, and an exception leaving this noexcept function would end
        // the process. If it throws, the Failed status still goes back, without the text.
        try {
          result.error = windows::error_text(static_cast<std::uint32_t>(code));
        } catch (...) {
        }
      }
      return result;
    }
  }
  return received_datagram(static_cast<std::size_t>(n), from);
}

bool UdpSocket::set_read_timeout(std::optional<std::chrono::milliseconds> timeout) const noexcept {
  DWORD millis = 0;  // for ever
  if (timeout) {
    const auto count = timeout->count();
    // Zero would mean no time-out at all, so a zero or negative wait becomes 1 ms; 250 stays 250,
    // and anything above 0x7fffffff is held to that.
    millis = count <= 0 ? 1 : count > 0x7fffffff ? 0x7fffffffu : static_cast<DWORD>(count);
  }
  return ::setsockopt(socket_of(handle_), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&millis),
                      sizeof millis) == 0;
}

std::optional<std::chrono::milliseconds> UdpSocket::read_timeout() const noexcept {
  DWORD millis = 0;
  int length = sizeof millis;
  if (::getsockopt(socket_of(handle_), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<char*>(&millis), &length) !=
      0)
    return std::nullopt;
  // Nothing stands both for "waits for ever" and for a failed query. A time-out set as 0 ms reads
  // back as 1 ms.
  if (millis == 0) return std::nullopt;
  return std::chrono::milliseconds(millis);
}

// Connecting a UDP socket sends nothing: it fixes the peer, and the system then passes on only
// datagrams from that address.
bool UdpSocket::connect(const SocketAddress& to) const noexcept {
  sockaddr_storage address;
  const int length = to_native(to, address);
  return ::connect(socket_of(handle_), reinterpret_cast<const sockaddr*>(&address), length) == 0;
}

std::optional<SocketAddress> UdpSocket::local_address() const noexcept {
  sockaddr_storage address;
  // Holds the room available on the way in and the address's real size on the way out.
  int length = sizeof address;
  if (::getsockname(socket_of(handle_), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return std::nullopt;
  return from_native(address);
}

}  // namespace varnik::platform
