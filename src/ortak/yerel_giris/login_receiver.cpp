#include "ortak/yerel_giris/login_receiver.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include "common/line_throttle.hpp"
#include "ortak/yerel_giris/link_handoff.hpp"
#include "ortak/yerel_giris/receiver_request.hpp"
#include "ortak/yerel_giris/request_router.hpp"
#include "platform/socket_owner.hpp"
#include "platform/tcp_accept.hpp"
#include "platform/tcp_listener.hpp"

namespace varnik::ortak::yerel_giris {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

// Accepts in one look at the listener before the sessions get a turn, so that a flood of
// connections cannot starve them.
constexpr std::size_t kAcceptsPerLook = 2 * kMaxConnections;
#if defined(_WIN32)
constexpr auto kWindowsAcceptLook = std::chrono::milliseconds(20);
#endif

class Session;

// Everything the receiver thread owns. The context runs on that thread alone, so nothing here needs
// a lock.
class Receiver {
 public:
  Receiver(std::string state, const ReceiverTiming& timing, ReceiverHooks hooks)
      : login_(state),
        handoff_(std::make_shared<LinkHandoff>(std::move(state))),
        timing_(timing),
        hooks_(std::move(hooks)) {
    if (!hooks_.accept) hooks_.accept = platform::accept_waiting;
    sessions_.reserve(kMaxConnections);
  }

  tcp::acceptor& listener() noexcept { return listener_; }
  const ReceiverTiming& timing() const noexcept { return timing_; }
  LoginState& login() noexcept { return login_; }
  LinkHandoff& handoff() noexcept { return *handoff_; }
  // Lets the editor hand the browser's link over while the receiver runs on `port`.
  void publish(std::uint16_t port) {
    port_ = port;
    publish_handoff(port, handoff_);
  }

  // Serves until the tokens have been fetched, the lifetime has passed or accepting failed for good.
  void run();
  // Closes the listener and every connection; the context then runs out of work.
  void stop() noexcept;
  // A session that has ended leaves the table.
  void forget(const Session& session) noexcept;
  asio::io_context& io() noexcept { return io_; }

 private:
  void accept_waiting();
  void wait_for_connections();
  void look_again_after(Clock::duration pause);
  void pause_accepting(const error_code& ec);
  void admit(tcp::socket socket);

  asio::io_context io_{1};
  tcp::acceptor listener_{io_};
  asio::steady_timer look_{io_};
  asio::steady_timer end_{io_};
  LoginState login_;
  std::shared_ptr<LinkHandoff> handoff_;
  std::uint16_t port_ = 0;
  ReceiverTiming timing_;
  ReceiverHooks hooks_;
  std::vector<std::shared_ptr<Session>> sessions_;  // at most kMaxConnections
  unsigned accept_failures_ = 0;                    // passing errors in a row
  common::LineThrottle accept_lines_;
  bool stopped_ = false;
};

// One accepted connection: one request read within its limits, one answer, then the close. Kept
// alive by the handlers waiting on it.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Receiver& receiver, tcp::socket socket)
      : receiver_(receiver), socket_(std::move(socket)), timer_(receiver.io()) {}

  void start() {
    const auto now = Clock::now();
    request_end_ = now + receiver_.timing().request_limit;
    head_end_ = std::min(request_end_, now + receiver_.timing().head_limit);
    read();
  }

  // Still waiting for the rest of its head: the kind of session a newcomer may push out.
  bool in_head() const noexcept { return !closed_ && !reader_.head_complete(); }

  // Ends the stream and closes; idempotent. Pending handlers then find the session closed.
  void close() noexcept {
    if (closed_) return;
    closed_ = true;
    timer_.cancel();
    error_code ignored;
    // Ending our side first lets the peer read the whole answer before the close.
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    socket_.close(ignored);
  }

 private:
  void read() {
    limit_until(std::min(Clock::now() + receiver_.timing().read_timeout,
                         reader_.head_complete() ? request_end_ : head_end_));
    socket_.async_read_some(
        asio::buffer(chunk_),
        [self = shared_from_this()](const error_code& ec, std::size_t got) { self->on_read(ec, got); });
  }

  void on_read(const error_code& ec, std::size_t got) {
    if (closed_) return;
    RequestReader::Progress progress;
    if (ec == asio::error::eof) {
      progress = reader_.end_of_stream();
    } else if (ec || got == 0) {
      finish();
      return;
    } else {
      progress = reader_.append(std::string_view(chunk_.data(), got));
    }
    switch (progress) {
      case RequestReader::Progress::NeedMore:
        read();
        return;
      case RequestReader::Progress::GiveUp:
        finish();
        return;
      case RequestReader::Progress::Complete:
        answer(reader_.take());
        return;
    }
  }

  void answer(const ReceiverRequest& request) {
    LoginState& login = receiver_.login();
    // The tokens have gone to the page; the receiver is about to close, and answers nobody else.
    if (login.delivered) {
      finish();
      return;
    }
    const auto response = answer_for(request);
    const bool last = login.delivered;
    answer_ = format_response_head(response) + response.body;
    limit_until(Clock::now() + receiver_.timing().read_timeout);
    asio::async_write(socket_, asio::buffer(answer_),
                      [self = shared_from_this(), last](const error_code&, std::size_t) {
                        if (self->closed_) return;
                        self->finish();
                        if (last) self->receiver_.stop();
                      });
  }

  ReceiverResponse answer_for(const ReceiverRequest& request) {
    const auto same_user = [this] {
      error_code local_error, peer_error;
      const auto local = socket_.local_endpoint(local_error);
      const auto peer = socket_.remote_endpoint(peer_error);
      if (local_error || peer_error) return false;
      return platform::loopback_peer_is_same_user(local.port(), peer.port()).value_or(false);
    };
    // Only a request for the link is worth the look at who sent it.
    const bool for_link = std::string_view(request.path).starts_with(kLinkPathPrefix);
    if (auto link = route_link_request(request, receiver_.handoff(), for_link && same_user())) return *link;
    return route_request(request, receiver_.login());
  }

  // Closes the connection at `at` unless the limit has moved on by then.
  void limit_until(Clock::time_point at) {
    timer_.expires_at(at);
    timer_.async_wait([self = shared_from_this()](const error_code& ec) {
      if (ec || self->closed_ || self->timer_.expiry() > Clock::now()) return;
      self->finish();
    });
  }

  void finish() noexcept {
    close();
    receiver_.forget(*this);
  }

  Receiver& receiver_;
  tcp::socket socket_;
  asio::steady_timer timer_;
  Clock::time_point request_end_{};
  Clock::time_point head_end_{};
  RequestReader reader_;
  std::array<char, kReadChunkSize> chunk_{};
  std::string answer_;
  bool closed_ = false;
};

void Receiver::run() {
  end_.expires_after(timing_.lifetime);
  end_.async_wait([this](const error_code& ec) {
    if (!ec) stop();
  });
  accept_waiting();
  io_.run();
}

void Receiver::stop() noexcept {
  if (stopped_) return;
  stopped_ = true;
  if (port_ != 0) withdraw_handoff(port_, handoff_.get());
  error_code ignored;
  listener_.close(ignored);
  look_.cancel();
  end_.cancel();
  const auto sessions = std::move(sessions_);
  sessions_.clear();
  for (const auto& session : sessions)
    session->close();
}

void Receiver::forget(const Session& session) noexcept {
  std::erase_if(sessions_, [&](const std::shared_ptr<Session>& held) { return held.get() == &session; });
}

void Receiver::accept_waiting() {
  if (stopped_) return;
  for (std::size_t i = 0; i < kAcceptsPerLook; ++i) {
    tcp::socket socket(io_);
    const auto ec = hooks_.accept(listener_, socket);
    if (!ec) {
      accept_failures_ = 0;
      admit(std::move(socket));
      continue;
    }
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      accept_failures_ = 0;
      wait_for_connections();
      return;
    }
    if (is_transient_accept_error(ec)) {
      pause_accepting(ec);
      return;
    }
    stop();  // the listener itself is broken
    return;
  }
  look_again_after(Clock::duration::zero());
}

void Receiver::wait_for_connections() {
#if defined(_WIN32)
  // On Windows a wait for a readable listener goes through Asio's select thread, which the emulator
  // the Windows tests run under never completes: look again after a short pause instead, as the
  // receiver always did there.
  look_again_after(kWindowsAcceptLook);
#else
  listener_.async_wait(tcp::acceptor::wait_read, [this](const error_code& ec) {
    if (!ec) accept_waiting();
  });
#endif
}

void Receiver::look_again_after(Clock::duration pause) {
  look_.expires_after(pause);
  look_.async_wait([this](const error_code& ec) {
    if (!ec) accept_waiting();
  });
}

void Receiver::pause_accepting(const error_code& ec) {
  const auto pause = accept_pause(++accept_failures_, timing_);
  if (hooks_.log) {
    const auto line = accept_lines_.admit("yerel giris: baglanti kabul edilemedi (" + ec.message() + "), " +
                                              std::to_string(pause.count()) + " ms ara veriliyor",
                                          common::LineThrottle::Clock::now());
    if (line) hooks_.log(*line);
  }
  look_again_after(pause);
}

void Receiver::admit(tcp::socket socket) {
  if (sessions_.size() >= kMaxConnections) {
    // A client that sends its head at once (the page's probe, the browser) must find a place: the
    // one held longest by a client still in the middle of its head goes to it.
    const auto slow = std::find_if(sessions_.begin(), sessions_.end(),
                                   [](const std::shared_ptr<Session>& held) { return held->in_head(); });
    if (slow == sessions_.end()) {
      error_code ignored;
      socket.close(ignored);
      return;
    }
    const auto pushed_out = *slow;
    sessions_.erase(slow);
    pushed_out->close();
  }
  auto session = std::make_shared<Session>(*this, std::move(socket));
  sessions_.push_back(session);
  session->start();
}

StartError socket_error(const error_code& ec) {
  return {StartErrorKind::Socket, ec.message()};
}

}  // namespace

bool is_transient_accept_error(const error_code& ec) noexcept {
  return platform::is_transient_accept_error(ec);  // one list of them for every listener
}

std::chrono::milliseconds accept_pause(unsigned failures_in_a_row, const ReceiverTiming& timing) noexcept {
  auto pause = timing.accept_pause_min;
  for (unsigned i = 1; i < failures_in_a_row && pause < timing.accept_pause_max; ++i)
    pause *= 2;
  return std::min(pause, timing.accept_pause_max);
}

common::Result<std::uint16_t, StartError> start_login_receiver(std::string state, std::uint16_t port,
                                                               const ReceiverTiming& timing,
                                                               ReceiverHooks hooks) {
  if (state.size() < kMinStateSize) return StartError{StartErrorKind::InvalidInput, "durum degeri cok kisa"};

  // Making the context also initialises the socket layer where the system needs it (Windows).
  std::unique_ptr<Receiver> receiver;
  try {
    receiver = std::make_unique<Receiver>(std::move(state), timing, std::move(hooks));
  } catch (const std::exception& e) {
    return StartError{StartErrorKind::Thread, e.what()};
  }
  auto& listener = receiver->listener();
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  error_code ec = platform::open_ipv4_listener(listener);
  if (ec) return socket_error(ec);
#if !defined(_WIN32)
  // Lets a port whose earlier connections linger in TIME_WAIT be bound again; a port that someone
  // listens on is still refused. (On Windows the same option would let others take the port.)
  listener.set_option(tcp::acceptor::reuse_address(true), ec);
  if (ec) return socket_error(ec);
#endif
  listener.bind(endpoint, ec);
  if (!ec) listener.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return socket_error(ec);
  const auto bound = listener.local_endpoint(ec);
  if (!ec) listener.non_blocking(true, ec);
  if (ec) return socket_error(ec);
  try {
    receiver->publish(bound.port());
  } catch (const std::exception& e) {
    return StartError{StartErrorKind::Thread, e.what()};
  }

  try {
    // Detached: the receiver owns everything it touches and ends by itself. The module is never
    // unloaded (it is linked with -z nodelete), so a receiver may outlive the instance that started
    // it without running code that is gone.
    std::thread([receiver = std::move(receiver)]() noexcept {
      try {
        receiver->run();
      } catch (...) {
        // Out of memory while serving: end this sign-in rather than the host.
      }
    }).detach();
  } catch (const std::exception& e) {
    return StartError{StartErrorKind::Thread, e.what()};
  }
  return bound.port();
}

}  // namespace varnik::ortak::yerel_giris
