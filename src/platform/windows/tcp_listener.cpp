#include "platform/tcp_listener.hpp"

// clang-format off
#include <winsock2.h>
// clang-format on

namespace varnik::platform {
namespace {

using boost::system::error_code;
using tcp = boost::asio::ip::tcp;

error_code last_error() noexcept {
  return {::WSAGetLastError(), boost::system::system_category()};
}

// Hands `s` to `object`, closing it when Asio refuses it.
template <typename AsioSocket>
error_code adopt(AsioSocket& object, SOCKET s) noexcept {
  error_code ec;
  object.assign(tcp::v4(), s, ec);
  if (ec) ::closesocket(s);
  return ec;
}

}  // namespace

error_code open_ipv4_listener(tcp::acceptor& listener) noexcept {
  // Overlapped, as Asio's completion port needs; the caller's context has started Winsock.
  const SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return last_error();
  return adopt(listener, s);
}

error_code accept_waiting(tcp::acceptor& listener, tcp::socket& socket) noexcept {
  const SOCKET s = ::accept(listener.native_handle(), nullptr, nullptr);
  if (s == INVALID_SOCKET) return last_error();
  // An accepted socket takes the listener's attributes, but whether that covers inheritance is not
  // documented: clear it before the socket is used.
  if (!::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0)) {
    const error_code ec(static_cast<int>(::GetLastError()), boost::system::system_category());
    ::closesocket(s);
    return ec;
  }
  return adopt(socket, s);
}

}  // namespace varnik::platform
