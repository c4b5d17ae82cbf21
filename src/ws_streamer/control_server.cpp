#include "ws_streamer/control_server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "common/bytes.hpp"
#include "common/line_throttle.hpp"
#include "common/text.hpp"
#include "log/debug_log.hpp"
#include "platform/process_id.hpp"
#include "platform/tcp_accept.hpp"
#include "platform/waiting_heads.hpp"
#include "ws_streamer/client_queue.hpp"
#include "ws_streamer/connection_file.hpp"
#include "ws_streamer/control_messages.hpp"
#include "ws_streamer/handshake_policy.hpp"
#include "ws_streamer/json_fields.hpp"
#include "ws_streamer/mix_message.hpp"
#include "ws_streamer/protocol_keys.hpp"
#include "ws_streamer/room_message.hpp"
#include "ws_streamer/session_engine.hpp"

namespace varnik::ws_streamer {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;
using namespace std::chrono_literals;

namespace {

constexpr auto kStatusPeriod = 50ms;
// Tap frames go out 50 times a second: the page redraws its scope at most about 30 times, and each
// message costs the page (and a browser) its own handling.
constexpr auto kTapPeriod = 20ms;
constexpr std::uint32_t kUdpStatusEvery = 20;  // ticks
// A client whose queue has had no room for this long reads nothing and is disconnected.
constexpr auto kStalledClientLimit = 5s;
constexpr std::size_t kMaxRequestBytes = 16 * 1024;
// Control messages are a few kilobytes at most; anything far larger is not from our page.
constexpr std::size_t kMaxMessageBytes = 1024 * 1024;
// How long stopping waits for the server's threads before it lets them end on their own.
constexpr auto kStopWait = 2s;
// Sessions at once that showed the access token: a page or two per instance is all there ever is.
// Handshakes still on their way have places of their own (platform::WaitingHeads), so that
// connections from anyone on the computer cannot keep a page out.
constexpr std::size_t kMaxSessions = 32;
constexpr auto tuple_awaitable = asio::as_tuple(use_awaitable);

}  // namespace

// What outlives the tasks and what the handle and the tasks share: the run time (reset by the
// server thread when it ends, which destroys every task and closes every socket), the cell that
// publishes the port and the end of the server's life, told once.
struct ControlServer::Runtime {
  Runtime(std::unique_ptr<asio::io_context> context, std::shared_ptr<instance::ControlPort> cell)
      : io(std::move(context)), port_cell(std::move(cell)) {}

  // Logs `line`, once for the server's life, and withdraws the published port and the connection
  // file. Any thread.
  void end(const std::string& line) {
    if (ended.exchange(true)) return;
    port_cell->store(0);
    if (connection_file) remove_connection_file(*connection_file, port);
    log::debug_log().ws(line);
  }

  std::mutex io_mutex;
  std::unique_ptr<asio::io_context> io;  // under io_mutex; none once the server thread has ended
  std::condition_variable finished;      // told (under io_mutex) when `io` is gone
  const std::shared_ptr<instance::ControlPort> port_cell;
  std::atomic<bool> ended{false};
  std::atomic<int> fail_next_accept{0};  // an errno value for the next accept; 0: none
  std::uint16_t port = 0;
  std::optional<std::filesystem::path> connection_file;  // the log folder it was written under
};

namespace {

// The tasks' shared state. It holds no run time, so that destroying the run time (and with it the
// tasks) frees it.
struct Server {
  Server(const instance::ControlHandles& h, std::shared_ptr<ControlServer::Runtime> r, std::uint16_t p,
         std::string t)
      : handles(h), runtime(std::move(r)), port(p), token(std::move(t)) {}
  instance::ControlHandles handles;
  std::shared_ptr<ControlServer::Runtime> runtime;
  std::uint16_t port;
  const std::string token;
  std::shared_ptr<ClientList> clients;
  common::LineThrottle refusals;
  common::LineThrottle comings, goings;  // connect and disconnect lines
  common::LineThrottle accept_trouble;   // transient accept failures and sessions over the limit
  common::LineThrottle forged_cards;     // room cards whose participant id is not their key's
  std::atomic<std::size_t> sessions{0};
  std::atomic<std::uint64_t> last_client_id{0};
  const std::shared_ptr<platform::WaitingHeads> heads = std::make_shared<platform::WaitingHeads>();
};

// Gives back a session's place in the count (taken once its handshake showed the token) when the
// session ends.
class SessionCount {
 public:
  explicit SessionCount(std::atomic<std::size_t>& count) noexcept : count_(count) {}
  ~SessionCount() { --count_; }
  SessionCount(const SessionCount&) = delete;
  SessionCount& operator=(const SessionCount&) = delete;

 private:
  std::atomic<std::size_t>& count_;
};

void log_throttled(common::LineThrottle& throttle, const std::string& line) {
  if (const auto admitted = throttle.admit(line, common::LineThrottle::Clock::now()))
    log::debug_log().ws(*admitted);
}

const log::DebugLog& log_ws() {
  return log::debug_log();
}

OutgoingMessage float_frame(const std::vector<float>& values) {
  OutgoingMessage m;
  m.binary = true;
  m.bytes.resize(4 * values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    common::store_le<float>(reinterpret_cast<std::uint8_t*>(m.bytes.data()) + 4 * i, values[i]);
  }
  return m;
}

// A tap's new whole stereo frames as one binary message (header: sign x sample rate), or nothing.
// A disabled tap is emptied all the same, so that its ring never fills while nobody listens.
std::optional<OutgoingMessage> drain_tap(instance::TapSlot& slot, const std::atomic<bool>& enabled,
                                         float sign) {
  auto guard = slot.lock.lock();
  if (guard.broken() || !slot.consumer) return std::nullopt;
  const std::size_t n = slot.consumer->available() & ~std::size_t{1};
  if (n == 0) return std::nullopt;
  if (!enabled.load()) {
    slot.consumer->skip(n);
    return std::nullopt;
  }
  std::vector<float> values(n + 1);
  values[0] = sign * static_cast<float>(slot.sample_rate);
  slot.consumer->read(values.data() + 1, n);
  return float_frame(values);
}

// Sends this tick's messages to one client without waiting. False when its queue had no room; a
// closed queue takes everything and drops it.
bool offer(ClientQueue& queue, const std::vector<OutgoingMessage>& messages) {
  for (const auto& m : messages) {
    if (!queue.try_send(boost::system::error_code{}, m)) return !queue.is_open();
  }
  return true;
}

// The members of the room as the view has them, and whether the relay refused our card. Cards
// that claim a participant id not their key's get a throttled line.
std::vector<OutgoingMessage> room_messages(Server& s, const akis::ag::RoomView& view) {
  std::size_t refused = 0;
  std::vector<OutgoingMessage> messages{{false, room_members_message(view, &refused)}};
  if (refused > 0)
    log_throttled(s.forged_cards, "oda karti reddedildi: uye kimligi anahtarinin degil (" +
                                      std::to_string(refused) + " kart)");
  if (auto full = room_full_message(view)) messages.push_back({false, std::move(*full)});
  return messages;
}

awaitable<void> status_ticker(std::shared_ptr<Server> s) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto next = std::chrono::steady_clock::now();
  std::uint32_t tick = 0;
  std::uint64_t room_steered = 0;    // the room's version whose members the session last made peers
  std::uint64_t discovery_seen = 0;  // the discovery whose addresses our card and peers were given
  akis::ag::MixReading second;       // the mix since the last status
  for (;;) {
    ++tick;
    std::vector<OutgoingMessage> messages;
    if (s->handles.client_connected->load()) {
      messages.push_back(float_frame({s->handles.input_peak->exchange(0.0f)}));
    }
    const auto engine = instance::engine_of(*s->handles.engine_slot);
    if (engine) {
      const auto rows = engine->peer_status();
      // The mix is read at every tick, for the meter, and gathered for the status, whether or not
      // that goes out, so that each status tells only of the second before it.
      const akis::ag::MixReading mix = engine->take_mix_reading();
      second.peak = std::max(second.peak, mix.peak);
      second.reduction_db = std::max(second.reduction_db, mix.reduction_db);
      second.clipped = second.clipped || mix.clipped;
      messages.push_back({false, peer_level_message(mix.peak)});
      if (tick % kUdpStatusEvery == 0) {
        if (!rows.empty()) messages.push_back({false, udp_durum_message(rows, second)});
        second = {};
        if (const auto relay = engine->relay_health())
          messages.push_back({false, aktarici_durum_message(*relay)});
      }
    }
    // Never waits under the list: a client that reads nothing must not hold up the others or the
    // registration of new ones. Its status is dropped while its queue is full; after a few seconds
    // without room it is disconnected.
    // A changed session goes to every page but the one it came from, whether it can be seen or not.
    const std::uint64_t session_version = s->handles.session->version();
    std::optional<instance::SessionStore::Snapshot> session;
    // So do the room's members, to every page that has not seen them as they are now.
    const std::uint64_t room_version = engine ? engine->room_version() : 0;
    std::optional<std::vector<OutgoingMessage>> room;
    // And a hello again when discovery has found other addresses.
    const std::uint64_t discovery_version = engine ? engine->discovery_version() : 0;
    std::optional<std::vector<OutgoingMessage>> hello;
    co_await s->clients->mutex.lock(use_awaitable);
    const auto now = std::chrono::steady_clock::now();
    const bool slow_tick = tick % kUdpStatusEvery == 0;
    std::erase_if(s->clients->entries, [&](ClientEntry& client) {
      if (!client.queue->is_open()) return true;  // the session ended
      if (client.session_version < session_version) {
        if (!session) session = s->handles.session->snapshot();
        if (session->source == client.id ||
            client.queue->try_send(boost::system::error_code{}, OutgoingMessage{false, session->message}))
          client.session_version = session->version;
      }
      if (client.discovery_version < discovery_version) {
        if (!hello)
          hello = std::vector<OutgoingMessage>{
              {false, hello_message(engine.get(), instance::host_name_in(*s->handles.host_name))}};
        if (offer(*client.queue, *hello)) client.discovery_version = discovery_version;
      }
      if (client.room_version < room_version) {
        if (!room) room = room_messages(*s, engine->room_view());
        if (offer(*client.queue, *room)) client.room_version = room_version;
      }
      // A page out of sight draws nothing; what it needs to stay current comes once a second.
      if (!slow_tick && client.hidden && client.hidden->load()) return false;
      if (offer(*client.queue, messages)) {
        client.full_since.reset();
        return false;
      }
      if (!client.full_since) client.full_since = now;
      if (now - *client.full_since < kStalledClientLimit) return false;
      log_ws().ws(
          "WebSocket istemci okumuyor (kuyrugu " +
          std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kStalledClientLimit).count()) +
          " sn dolu); baglantisi kesildi.");
      client.queue->close();
      client.disconnect();
      return true;
    });
    if (s->clients->entries.empty()) s->handles.client_connected->store(false);
    s->clients->mutex.unlock();
    // Our card tells the addresses discovery found; and with no page to do it, the session makes
    // the room's members peers as they come and go, at the addresses ours now suggest.
    const bool rediscovered = discovery_version != discovery_seen;
    if (rediscovered) refresh_room_card(s->handles);
    if (rediscovered || room_version != room_steered) {
      if (!s->handles.client_connected->load()) apply_session(s->handles, /*peers_only=*/true);
      room_steered = room_version;
      discovery_seen = discovery_version;
    }

    next += kStatusPeriod;  // late ticks are caught up
    timer.expires_at(next);
    co_await timer.async_wait(tuple_awaitable);
  }
}

awaitable<void> tap_pump(std::shared_ptr<Server> s) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    const auto input = drain_tap(*s->handles.input_tap_slot, *s->handles.input_tap_enabled, +1.0f);
    const auto output = drain_tap(*s->handles.output_tap_slot, *s->handles.output_tap_enabled, -1.0f);
    if (input || output) {
      co_await s->clients->mutex.lock(use_awaitable);
      for (const auto& client : s->clients->entries) {
        // Full or gone: dropped for this client.
        if (input) client.queue->try_send(boost::system::error_code{}, *input);
        if (output) client.queue->try_send(boost::system::error_code{}, *output);
      }
      s->clients->mutex.unlock();
    }
    next += kTapPeriod;
    const auto now = std::chrono::steady_clock::now();
    while (next < now)
      next += kTapPeriod;  // late ticks are skipped
    timer.expires_at(next);
    co_await timer.async_wait(tuple_awaitable);
  }
}

using WebSocket = websocket::stream<beast::tcp_stream>;

awaitable<void> client_writer(std::shared_ptr<WebSocket> ws, std::shared_ptr<ClientQueue> queue) {
  for (;;) {
    auto [ec, message] = co_await queue->async_receive(tuple_awaitable);
    if (ec) co_return;  // closed: the session ended
    ws->binary(message.binary);
    const auto [wec, written] = co_await ws->async_write(asio::buffer(message.bytes), tuple_awaitable);
    if (wec) {
      queue->close();
      co_return;
    }
  }
}

std::optional<std::string_view> header(const http::request<http::string_body>& req, http::field f) {
  const auto it = req.find(f);
  if (it == req.end()) return std::nullopt;
  return std::string_view(it->value().data(), it->value().size());
}

awaitable<void> client_session(std::shared_ptr<Server> s, tcp::socket socket) {
  const auto strand = socket.get_executor();
  auto stream = std::make_shared<beast::tcp_stream>(std::move(socket));
  // Pushed out by a newer connection, this one is closed on its own strand, which ends its read.
  auto waiting = platform::WaitingHeads::enter(s->heads, [strand, weak = std::weak_ptr(stream)] {
    asio::post(strand, [weak] {
      if (const auto open = weak.lock()) {
        beast::error_code ignored;
        open->socket().close(ignored);
      }
    });
  });
  beast::flat_buffer buffer;
  http::request_parser<http::string_body> parser;
  parser.header_limit(kMaxRequestBytes);
  parser.body_limit(kMaxRequestBytes);
  stream->expires_after(platform::kHeadDeadline);
  const auto [rec, read] = co_await http::async_read(*stream, buffer, parser, tuple_awaitable);
  waiting.leave();
  if (rec || !websocket::is_upgrade(parser.get())) co_return;  // no handshake: no log line
  http::request<http::string_body> request = parser.release();

  auto refusal = handshake_refusal(header(request, http::field::host), header(request, http::field::origin),
                                   s->port, s->handles.page_server_port->load());
  if (!refusal) {
    const auto target = request.target();
    refusal = access_refusal(std::string_view(target.data(), target.size()), s->token);
  }
  if (refusal) {
    if (const auto line = s->refusals.admit(*refusal, common::LineThrottle::Clock::now())) log_ws().ws(*line);
    http::response<http::string_body> response(http::status::forbidden, request.version());
    response.set(http::field::content_type, "text/plain");
    response.body() = "403 Forbidden\n";
    response.prepare_payload();
    co_await http::async_write(*stream, response, tuple_awaitable);
    co_return;
  }
  if (s->sessions.fetch_add(1) >= kMaxSessions) {
    --s->sessions;
    log_throttled(s->accept_trouble,
                  "WebSocket baglantisi kapatildi: " + std::to_string(kMaxSessions) + " oturum zaten acik.");
    co_return;  // the socket closes here
  }
  const SessionCount counted(s->sessions);

  auto ws = std::make_shared<WebSocket>(std::move(*stream));
  beast::get_lowest_layer(*ws).expires_never();
  ws->set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  ws->read_message_max(kMaxMessageBytes);
  const auto [aec] = co_await ws->async_accept(request, tuple_awaitable);
  if (aec) co_return;

  log_throttled(s->comings, "Yeni WebSocket istemci baglandi.");
  const auto executor = co_await asio::this_coro::executor;
  auto queue = std::make_shared<ClientQueue>(executor, kClientQueueCapacity);
  // Closing the connection on the session's own strand ends its reader and its writer.
  auto disconnect = [executor, weak = std::weak_ptr<WebSocket>(ws)] {
    asio::post(executor, [weak] {
      if (const auto open = weak.lock()) {
        beast::error_code ignored;
        beast::get_lowest_layer(*open).socket().close(ignored);
      }
    });
  };
  auto hidden = std::make_shared<std::atomic<bool>>(false);
  const std::uint64_t id = ++s->last_client_id;
  const instance::SessionStore::Snapshot session = s->handles.session->snapshot();
  const auto engine_now = instance::engine_of(*s->handles.engine_slot);
  const std::uint64_t discovered = engine_now ? engine_now->discovery_version() : 0;
  co_await s->clients->mutex.lock(use_awaitable);
  s->clients->entries.push_back(
      {queue, std::move(disconnect), std::nullopt, hidden, id, session.version, 0, discovered});
  // Set with the queue in the list, so that the status ticker cannot clear it for this page.
  s->handles.client_connected->store(true);
  s->clients->mutex.unlock();

  // The hello goes out before anything queued, so it is always the first message; the session the
  // page is to apply comes right after it.
  const std::string hello = hello_message(instance::engine_of(*s->handles.engine_slot).get(),
                                          instance::host_name_in(*s->handles.host_name));
  ws->text(true);
  co_await ws->async_write(asio::buffer(hello), tuple_awaitable);
  co_await ws->async_write(asio::buffer(session.message), tuple_awaitable);
  asio::co_spawn(executor, client_writer(ws, queue), asio::detached);

  for (;;) {
    beast::flat_buffer message;
    const auto [ec, n] = co_await ws->async_read(message, tuple_awaitable);
    if (ec) break;  // closed, reset or broken
    const std::string text = beast::buffers_to_string(message.data());
    if (!ws->got_text() && !common::is_valid_utf8(text)) continue;
    if (!within_message_limits(text)) {
      log_throttled(s->refusals, "WebSocket mesaji yok sayildi: " + std::to_string(text.size()) +
                                     " bayt, cok derin ya da cok fazla ogeli.");
      continue;
    }
    const nlohmann::json value = parse_control_message(text);
    if (value.is_discarded()) continue;
    if (const auto visible = page_visibility(value)) {
      hidden->store(!*visible);
      continue;
    }
    if (is_room_message(value)) {
      if (const auto why = take_room(s->handles, value)) {
        log_throttled(s->refusals, "WebSocket oda mesaji reddedildi: " + *why);
        queue->try_send(boost::system::error_code{},
                        OutgoingMessage{false, refusal_message(type::kOda, *why)});
      }
      continue;
    }
    if (is_mix_message(value)) {
      if (const auto why = take_mix_message(s->handles, value)) {
        const std::string type = *string_field(value, key::kType);  // one of the mix types
        log_throttled(s->refusals, "WebSocket " + type + " mesaji reddedildi: " + *why);
        queue->try_send(boost::system::error_code{}, OutgoingMessage{false, refusal_message(type, *why)});
      }
      continue;
    }
    if (is_session_message(value)) {
      if (const auto why = take_session(*s->handles.session, value, text.size(), id)) {
        log_throttled(s->refusals, "WebSocket oturum mesaji reddedildi: " + *why);
        queue->try_send(boost::system::error_code{},
                        OutgoingMessage{false, refusal_message(type::kOturum, *why)});
      }
      continue;
    }
    dispatch_control_message(s->handles, value);
  }
  queue->close();  // later sends to this client fail
  // The writer may be stuck in a write to a client that reads nothing: closing the socket fails
  // that write, and the session's socket, buffers and queued frames go with it.
  beast::error_code ignored;
  beast::get_lowest_layer(*ws).socket().close(ignored);
  log_throttled(s->goings, "WebSocket istemci baglantisi kesildi.");
}

awaitable<void> server_loop(std::shared_ptr<Server> s, asio::io_context& io, tcp::acceptor acceptor) {
  s->clients = std::make_shared<ClientList>(io.get_executor());
  asio::co_spawn(asio::make_strand(io), status_ticker(s), asio::detached);
  asio::co_spawn(asio::make_strand(io), tap_pump(s), asio::detached);
  platform::AcceptBackoff backoff;
  asio::steady_timer pause(io);
  for (;;) {
    auto [ec, socket] = co_await platform::accept_connection(acceptor, asio::make_strand(io));
    if (const int injected = s->runtime->fail_next_accept.exchange(0); !ec && injected != 0) {
      ec.assign(injected, boost::system::system_category());
      beast::error_code ignored;
      socket.close(ignored);
    }
    if (ec && platform::is_transient_accept_error(ec)) {
      // Out of descriptors (other programs, or a flood of connections): accept again after a
      // pause, once some have been given back.
      log_throttled(s->accept_trouble, "WebSocket baglanti kabul edilemedi, bekleniyor: " + ec.message());
      pause.expires_after(backoff.next());
      co_await pause.async_wait(tuple_awaitable);
      continue;
    }
    if (ec) {
      // Down the whole way, as a stop does: the run time ends, its tasks and sockets go with it.
      beast::error_code ignored;
      acceptor.close(ignored);
      s->runtime->end("WebSocket baglanti kabul edilemedi, server kapandi: " + ec.message());
      io.stop();
      co_return;
    }
    backoff.reset();
    const auto executor = socket.get_executor();
    asio::co_spawn(executor, client_session(s, std::move(socket)), asio::detached);
  }
}

// The server thread: runs the tasks on one worker per core until the run time stops, then
// destroys the run time, which closes the listener and every session and frees the tasks' state.
void run_server(const std::shared_ptr<ControlServer::Runtime>& runtime) {
  asio::io_context& io = *runtime->io;
  const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::thread> threads;
  for (unsigned i = 1; i < workers; ++i) {
    try {
      threads.emplace_back([&io] { io.run(); });
    } catch (const std::system_error&) {
      break;  // fewer workers
    }
  }
  io.run();
  for (auto& t : threads)
    t.join();
  std::lock_guard guard(runtime->io_mutex);
  runtime->io.reset();
  runtime->finished.notify_all();
}

}  // namespace

ControlServer::ControlServer(std::shared_ptr<Runtime> runtime, std::thread thread, std::uint16_t port,
                             std::string token) noexcept
    : runtime_(std::move(runtime)), thread_(std::move(thread)), port_(port), token_(std::move(token)) {}

ControlServer::~ControlServer() {
  stop();
}

void ControlServer::stop() {
  bool ended = true;
  {
    std::unique_lock guard(runtime_->io_mutex);
    if (runtime_->io) runtime_->io->stop();
    // The host's thread waits for the workers' tasks to end, but not for ever: a task stuck in a
    // call that does not return goes on alone, holding the run time it shares.
    ended = runtime_->finished.wait_for(guard, kStopWait, [&] { return !runtime_->io; });
  }
  if (thread_.joinable()) {
    if (ended) {
      thread_.join();
    } else {
      thread_.detach();
    }
  }
  runtime_->end(
      ended ? "WebSocket server durduruldu."
            : "WebSocket server durduruldu; is parcacigi " +
                  std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kStopWait).count()) +
                  " sn icinde bitmedi, kendi basina bitecek.");
}

void ControlServer::fail_next_accept_for_tests(int error_number) noexcept {
  runtime_->fail_next_accept.store(error_number);
}

std::unique_ptr<ControlServer> start_control_server(const instance::ControlHandles& handles,
                                                    std::shared_ptr<instance::ControlPort> port_cell) {
  auto io = std::make_unique<asio::io_context>();
  tcp::acceptor acceptor(*io);
  boost::system::error_code ec;
  const tcp::endpoint local(asio::ip::make_address_v4("127.0.0.1"), 0);
  platform::open_acceptor(acceptor, local.protocol(), ec);
  if (!ec) acceptor.bind(local, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    log_ws().ws("WebSocket bind hatasi: " + ec.message());
    return nullptr;
  }
  const auto bound = acceptor.local_endpoint(ec);
  const std::uint16_t port = ec ? 0 : bound.port();
  acceptor.non_blocking(true, ec);
  if (ec) {
    log_ws().ws("WebSocket nonblocking ayarlanamadi: " + ec.message());
    return nullptr;
  }
  std::string token = make_access_token();
  if (token.empty()) {
    log_ws().ws("WebSocket erisim anahtari uretilemedi; server baslatilmadi.");
    return nullptr;
  }
  log_ws().ws("WebSocket server port " + std::to_string(port) + "'te basladi");

  auto runtime = std::make_shared<ControlServer::Runtime>(std::move(io), std::move(port_cell));
  runtime->port = port;
  // Programs of this user that start instances learn the port and the token from here; without it
  // only the editor's page can connect.
  if (const auto log_file = log::log_file_path()) {
    const std::filesystem::path log_folder = log_file->parent_path();
    if (const auto error = write_connection_file(log_folder, {platform::current_process_id(), port, token})) {
      log_ws().ws("Baglanti dosyasi yazilamadi: " + *error);
    } else {
      runtime->connection_file = log_folder;
    }
  }
  asio::co_spawn(
      *runtime->io,
      server_loop(std::make_shared<Server>(handles, runtime, port, token), *runtime->io, std::move(acceptor)),
      asio::detached);
  runtime->port_cell->store(port);
  std::thread thread;
  try {
    thread = std::thread([runtime] { run_server(runtime); });
  } catch (const std::system_error&) {
    runtime->io.reset();  // no thread, no server
    runtime->end("WebSocket server is parcacigi baslatilamadi.");
    return nullptr;
  }
  return std::make_unique<ControlServer>(std::move(runtime), std::move(thread), port, std::move(token));
}

}  // namespace varnik::ws_streamer
