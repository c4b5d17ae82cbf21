#pragma once
// The loopback sign-in receiver: a tiny HTTP/1.1 server on 127.0.0.1 that carries the result of a
// browser sign-in back to the editor page, guarded by a state value only the page and the browser
// tab know. Each receiver runs on a thread of its own until the page has fetched the tokens or its
// lifetime has passed, and serves a few connections at once so that a slow client cannot hold up
// the page's probes and polls. The browser is sent to it through a one-time link (link_handoff.hpp),
// so that the state value never appears on a command line.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "common/result.hpp"
#include "platform/waiting_heads.hpp"

namespace varnik::ortak::yerel_giris {

// The shortest state value accepted; the page makes 64 hexadecimal characters.
inline constexpr std::size_t kMinStateSize = 32;
// Connections served at once. One accepted beyond these takes the place of the oldest whose head
// is still unfinished (a slow client), or is closed unanswered when none is: the rule of
// platform::WaitingHeads, kept here in the receiver's own table, which one thread owns.
inline constexpr std::size_t kMaxConnections = platform::kMaxWaitingHeads;

struct ReceiverTiming {
  std::chrono::milliseconds lifetime{std::chrono::seconds(600)};
  std::chrono::milliseconds head_limit{platform::kHeadDeadline};        // the head, from its accept
  std::chrono::milliseconds read_timeout{std::chrono::seconds(5)};      // per read, and for the answer
  std::chrono::milliseconds request_limit{std::chrono::seconds(10)};    // a whole request, from its accept
  std::chrono::milliseconds accept_pause_min{100};                      // after a passing accept error,
  std::chrono::milliseconds accept_pause_max{std::chrono::seconds(1)};  // doubling while they go on
};

// How the receiver logs and accepts. A caller that wants the receiver's lines in its log passes
// `log`; tests replace both.
struct ReceiverHooks {
  // One log line; nothing is logged when empty. Called on the receiver thread.
  std::function<void(std::string_view)> log;
  // Accepts one connection as accept_connection does (used when empty). Called on the receiver
  // thread.
  std::function<boost::system::error_code(boost::asio::ip::tcp::acceptor&, boost::asio::ip::tcp::socket&)>
      accept;
};

enum class StartErrorKind : std::uint8_t {
  InvalidInput,  // the state value is too short
  Socket,        // binding or setting up the listener failed, for example the port is in use
  Thread,        // no thread could be started
};

struct StartError {
  StartErrorKind kind = StartErrorKind::Socket;
  std::string text;
};

// Binds 127.0.0.1:`port` (0: the system picks) and starts a detached receiver thread for the state
// value; returns the bound port. There is no way to stop the receiver early. Editor thread;
// allocates.
common::Result<std::uint16_t, StartError> start_login_receiver(std::string state, std::uint16_t port,
                                                               const ReceiverTiming& timing = {},
                                                               ReceiverHooks hooks = {});

// True for accept errors that pass by themselves: descriptors, buffers or memory running short, or a
// connection that ended before it was accepted. Any thread; does not allocate.
bool is_transient_accept_error(const boost::system::error_code& ec) noexcept;

// The pause before accepting again after the `failures_in_a_row`-th passing error in a row (from
// 1): the minimum, doubled for each further failure, never more than the maximum. Any thread; does
// not allocate.
std::chrono::milliseconds accept_pause(unsigned failures_in_a_row, const ReceiverTiming& timing) noexcept;

}  // namespace varnik::ortak::yerel_giris
