#pragma once
// A loopback listener's sockets for a caller that accepts by itself (the sign-in receiver), made by
// hand because Asio opens and accepts without keeping them from child processes: every socket here
// is close-on-exec (not inheritable on Windows) from the moment it exists, so a program the plug-in
// or its host starts meanwhile never holds the listener's port or a connection carrying tokens.

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace varnik::platform {

// Opens `listener` (closed before) as an IPv4 TCP socket, not bound yet. Any thread; does not
// allocate beyond Asio's registration of the socket.
boost::system::error_code open_ipv4_listener(boost::asio::ip::tcp::acceptor& listener) noexcept;

// Accepts one waiting connection of the non-blocking `listener` into `socket` (closed before);
// would_block when none is waiting. The thread that runs the listener's context; does not allocate
// beyond Asio's registration of the socket.
boost::system::error_code accept_waiting(boost::asio::ip::tcp::acceptor& listener,
                                         boost::asio::ip::tcp::socket& socket) noexcept;

}  // namespace varnik::platform
