#pragma once
// One client's bounded queue of outgoing WebSocket messages (256), and the list of all clients'
// queues that the periodic tasks send to.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace varnik::ws_streamer {

inline constexpr std::size_t kClientQueueCapacity = 256;

struct OutgoingMessage {
  bool binary = false;
  std::string bytes;  // JSON text, or the binary payload
};

// Senders: the status ticker (waits for room) and the tap pump (never waits). Receiver: the
// session's writer. Closing it (the session ended) makes every later send fail.
using ClientQueue =
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code, OutgoingMessage)>;

// An asynchronous lock: waiting for it suspends the task, not the worker thread.
class AsyncMutex {
 public:
  explicit AsyncMutex(const boost::asio::any_io_executor& executor) : slot_(executor, 1) {}
  // Usage: co_await m.lock(boost::asio::use_awaitable); ... m.unlock();
  template <typename Token>
  auto lock(Token&& token) {
    return slot_.async_send(boost::system::error_code{}, std::forward<Token>(token));
  }
  void unlock() {
    slot_.try_receive([](boost::system::error_code) {});
  }

 private:
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> slot_;
};

// Every session's queue, in registration order, behind an asynchronous lock. A session adds its
// queue; only the status ticker removes queues (those whose sends fail).
struct ClientList {
  explicit ClientList(const boost::asio::any_io_executor& executor) : mutex(executor) {}
  AsyncMutex mutex;
  std::vector<std::shared_ptr<ClientQueue>> queues;  // under `mutex`
};

}  // namespace varnik::ws_streamer
