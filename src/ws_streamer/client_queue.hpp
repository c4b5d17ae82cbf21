#pragma once
// One client's bounded queue of outgoing WebSocket messages (256), and the list of all clients
// that the periodic tasks send to.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace varnik::ws_streamer {

inline constexpr std::size_t kClientQueueCapacity = 256;

struct OutgoingMessage {
  bool binary = false;
  std::string bytes;  // JSON text, or the binary payload
};

// Senders: the status ticker and the tap pump, neither of which waits for room. Receiver: the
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

// One connected page as the periodic tasks see it.
struct ClientEntry {
  std::shared_ptr<ClientQueue> queue;
  std::function<void()> disconnect;  // closes the session's connection; any thread
  // Since when the status ticker has found no room in the queue; the ticker's own.
  std::optional<std::chrono::steady_clock::time_point> full_since;
  // The page said it cannot be seen: it gets the status once a second. Set by its session.
  std::shared_ptr<std::atomic<bool>> hidden;
  // The session's id (from 1), and the session store's version this page has (sent or its own).
  std::uint64_t id = 0;
  std::uint64_t session_version = 0;
  // The engine's room version whose members this page was sent (0: none yet).
  std::uint64_t room_version = 0;
  // The engine's discovery version whose addresses this page was told in a hello.
  std::uint64_t discovery_version = 0;
};

// Every session's entry, in registration order, behind an asynchronous lock. A session adds its
// entry; only the status ticker removes entries (ended sessions and clients that read nothing).
struct ClientList {
  explicit ClientList(const boost::asio::any_io_executor& executor) : mutex(executor) {}
  AsyncMutex mutex;
  std::vector<ClientEntry> entries;  // under `mutex`
};

}  // namespace varnik::ws_streamer
