/*
 * Drives an instance over its WebSocket control port on loopback and keeps what it reports. A link
 * has two phases: opening and set-up run on the caller's thread with blocking writes, then a
 * reader thread takes over the socket and later messages must be posted to it. Incoming text is
 * parsed into room members, answered with a peers message when the link follows a room, or into
 * status rows. The last two status reports are kept under a mutex, so callers on other threads can
 * ask for counts at a moment between them.
 */
#include "varnik_demo/control_link.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>

#include "platform/clock.hpp"
#include "ws_streamer/handshake_policy.hpp"
#include "ws_streamer/json_fields.hpp"
#include "ws_streamer/protocol_keys.hpp"

namespace varnik::demo {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using nlohmann::json;
namespace key = ws_streamer::key;
namespace type = ws_streamer::type;

namespace {

// A count from a status row: 0 when missing, saturated to T.
template <typename T>
T count_field(const json& row, const char* key) {
  // Clamping matters for narrow types: a port of 70000 becomes 65535, where a plain cast would
  // wrap it to 4464.
  const std::uint64_t v = ws_streamer::unsigned_field(row, key).value_or(0);
  return v > std::numeric_limits<T>::max() ? std::numeric_limits<T>::max() : static_cast<T>(v);
}

double number_or_zero(const json& row, const char* key) {
  return ws_streamer::number_field(row, key).value_or(0.0);
}

std::string text_or_empty(const json& row, const char* key) {
  const std::string* text = ws_streamer::string_field(row, key);
  return text ? *text : std::string();
}

// One entry of a "peers" message: a peer on loopback.
json loopback_peer(const std::string& kimlik, std::uint16_t port, const std::string& key_text,
                   const std::string& relay_id_text) {
  return {{key::kKimlik, kimlik},
          {key::kIp, "127.0.0.1"},
          {key::kPort, port},
          {key::kAnahtar, key_text},
          {key::kAktarma, relay_id_text}};
}

json peers_of(json list) {
  return {{key::kType, type::kPeers}, {key::kEsler, std::move(list)}};
}

}  // namespace

// Every entry gets the same key and relay id, those of the one instance at the far end; only the
// name and the port differ between entries.
json peers_message(const std::vector<PeerEntry>& entries, const Greeting& peer) {
  json list = json::array();
  for (const PeerEntry& e : entries)
    list.push_back(loopback_peer(e.kimlik, e.port, peer.key_text, peer.relay_id_text));
  return peers_of(std::move(list));
}

json relay_message(const std::string& address, const std::string& ticket) {
  return {{key::kType, type::kAktarici}, {key::kAdres, address}, {key::kBilet, ticket}};
}

json latency_mode_message(unsigned mode) {
  return {{key::kType, type::kSetLatencyMode}, {key::kKip, mode}};
}

json uncompressed_message(bool on) {
  return {{key::kType, type::kSikistirmasiz}, {key::kAcik, on}};
}

json room_message(const std::string& relay, const std::string& ticket, const std::string& secret,
                  const std::string& name, const std::string& uye) {
  return {{key::kType, type::kOda}, {key::kAktarici, relay}, {key::kBilet, ticket},
          {key::kOda, secret},      {key::kAd, name},        {key::kUye, uye}};
}

// A member's relay id serves as its "kimlik" as well, so rows that come back under that name can
// be matched to the member.
json room_peers_message(const std::vector<RoomMember>& members) {
  json list = json::array();
  for (const RoomMember& m : members)
    list.push_back(loopback_peer(m.kimlik, m.port, m.key_text, m.kimlik));
  return peers_of(std::move(list));
}

// Returns nullopt only for text that is not a member list; malformed JSON ends there too, since
// parsing is told not to throw. A member list without a usable array gives an empty vector, which
// the caller treats as a room with nobody in it.
std::optional<std::vector<RoomMember>> parse_room_members(const std::string& text) {
  const json message = json::parse(text, nullptr, false);
  if (text_or_empty(message, key::kType) != type::kOdaUyeleri) return std::nullopt;
  const json* list = ws_streamer::field(message, key::kUyeler);
  std::vector<RoomMember> members;
  if (!list || !list->is_array()) return members;
  for (const json& card : *list) {
    RoomMember m;
    m.kimlik = text_or_empty(card, key::kAktarma);
    m.key_text = text_or_empty(card, key::kAnahtar);
    m.name = text_or_empty(card, key::kAd);
    m.uye = text_or_empty(card, key::kUye);
    m.port = count_field<std::uint16_t>(card, key::kPort);
    // A peer entry needs an id, a key and a port, so a card lacking one of them is dropped. Name
    // and participant id may be empty.
    if (!m.kimlik.empty() && !m.key_text.empty() && m.port != 0) members.push_back(std::move(m));
  }
  return members;
}

// Gives each side the other's key and relay id, taken from the greetings. All four messages must
// go out before either reader starts, because send() writes on the calling thread. The first
// failed send skips the rest and leaves both links without a reader.
std::optional<std::string> set_up_pair(ControlLink& a, const std::vector<PeerEntry>& for_a, ControlLink& b,
                                       const std::vector<PeerEntry>& for_b, unsigned latency_mode) {
  const json mode = latency_mode_message(latency_mode);
  if (!a.send(mode) || !a.send(peers_message(for_a, b.greeting())) || !b.send(mode) ||
      !b.send(peers_message(for_b, a.greeting()))) {
    return std::string("an instance closed its control connection during set-up");
  }
  a.start_reading();
  b.start_reading();
  return std::nullopt;
}

// Unlike the member list, a status message without an array counts as no report at all, so it
// cannot replace an earlier one with nothing.
std::optional<std::vector<PeerRow>> parse_status_rows(const std::string& text) {
  const json message = json::parse(text, nullptr, false);
  if (text_or_empty(message, key::kType) != type::kUdpDurum) return std::nullopt;
  const json* list = ws_streamer::field(message, key::kEsler);
  if (!list || !list->is_array()) return std::nullopt;
  std::vector<PeerRow> rows;
  for (const json& r : *list) {
    if (!r.is_object()) continue;
    PeerRow row;
    row.kimlik = text_or_empty(r, key::kKimlik);
    row.via_relay = ws_streamer::bool_field(r, key::kAktarmada).value_or(false);
    row.rtt_ms = number_or_zero(r, key::kRttMs);
    row.jitter_ms = number_or_zero(r, key::kTitremeMs);
    row.buffer_ms = number_or_zero(r, key::kGecikmeMs);
    row.received = count_field<std::uint64_t>(r, key::kAlinan);
    row.lost = count_field<std::uint64_t>(r, key::kKayip);
    row.concealed = count_field<std::uint64_t>(r, key::kGizlenen);
    row.underruns = count_field<std::uint64_t>(r, key::kBosalma);
    row.restored = count_field<std::uint64_t>(r, key::kKurtarilan);
    rows.push_back(std::move(row));
  }
  return rows;
}

common::Result<Greeting, std::string> parse_greeting(const std::string& text) {
  const json message = json::parse(text, nullptr, false);
  if (text_or_empty(message, key::kType) != type::kLocalUdpInfo)
    return std::string("the instance's first message is not its greeting");
  Greeting g;
  g.key_text = text_or_empty(message, key::kAnahtar);
  g.relay_id_text = text_or_empty(message, key::kAktarma);
  g.udp_port = count_field<std::uint16_t>(message, key::kPort);
  g.participant_id = text_or_empty(message, key::kUye);
  g.host_name = text_or_empty(message, key::kDaw);
  const auto fresh = message.find(key::kYeniKimlik);
  // The type is tested before get<bool>(), which throws on a value that is not a boolean. A
  // missing or odd value counts as false.
  g.fresh_identity = fresh != message.end() && fresh->is_boolean() && fresh->get<bool>();
  if (g.key_text.empty() || g.udp_port == 0)
    return std::string("the instance has no running stream engine (its greeting has no key or UDP port)");
  return g;
}

// The I/O context is declared first because the stream is built on it and must be destroyed before
// it.
struct ControlLink::Connection {
  asio::io_context io;
  websocket::stream<asio::ip::tcp::socket> ws{io};
  beast::flat_buffer buffer;
  // Messages sent while reading, one write at a time; the reader thread's own.
  std::deque<std::string> outbox;
  // Beast allows one outstanding write per stream; this flag holds further messages in the outbox
  // until the current one completes.
  bool writing = false;

  // The front message stays in the deque until its write completes, as the write refers to its
  // bytes. Adding to the back of a deque does not move it. A failed write stops the chain.
  void write_next() {
    if (writing || outbox.empty()) return;
    writing = true;
    ws.text(true);
    ws.async_write(asio::buffer(outbox.front()), [this](boost::system::error_code ec, std::size_t) {
      outbox.pop_front();
      writing = false;
      if (!ec) write_next();
    });
  }
};

ControlLink::ControlLink() : connection_(std::make_unique<Connection>()) {}

// Once the reader runs, the socket is its alone, so the close is posted to that thread. It ends
// the pending read with an error, no new read follows, run() comes back and the join completes. If
// the reader has already finished, the posted work is never run and the join returns at once.
ControlLink::~ControlLink() {
  if (reader_.joinable()) {
    asio::post(connection_->io, [c = connection_.get()] {
      boost::system::error_code ec;
      c->ws.next_layer().close(ec);
    });
    reader_.join();
  } else {
    boost::system::error_code ec;
    connection_->ws.next_layer().close(ec);
  }
}

// Runs the context on the calling thread until connect, handshake and greeting are done or the
// deadline passes. The handlers refer to locals of this function, which works because run()
// returns only when no handler is left.
common::Result<std::unique_ptr<ControlLink>, std::string> ControlLink::open(
    std::uint16_t port, const std::string& token, std::chrono::milliseconds timeout) {
  std::unique_ptr<ControlLink> link(new ControlLink());
  Connection& c = *link->connection_;
  const std::string where = "127.0.0.1:" + std::to_string(port);
  const std::string target = std::string(ws_streamer::kAccessTokenPrefix) + token;
  // Connect, handshake and read the greeting asynchronously so that one deadline covers all three.
  boost::system::error_code failure;
  std::string greeting_text;
  asio::steady_timer deadline(c.io, timeout);
  // Expiry closes the socket, which makes the step in progress fail. The time-out is recorded
  // first, and the other handlers keep an error already set, so the caller reads of a time-out and
  // not of an aborted operation. A cancelled timer arrives with an error and does nothing.
  deadline.async_wait([&](boost::system::error_code ec) {
    if (!ec) {
      failure = asio::error::timed_out;
      boost::system::error_code ignored;
      c.ws.next_layer().close(ignored);
    }
  });
  c.ws.next_layer().async_connect(
      {asio::ip::make_address_v4("127.0.0.1"), port}, [&](boost::system::error_code ec) {
        if (ec) {
          if (!failure) failure = ec;
          deadline.cancel();
          return;
        }
        c.ws.async_handshake(where, target, [&](boost::system::error_code hec) {
          if (hec) {
            if (!failure) failure = hec;
            deadline.cancel();
            return;
          }
          c.ws.async_read(c.buffer, [&](boost::system::error_code rec, std::size_t) {
            if (rec && !failure) failure = rec;
            if (!rec) greeting_text = beast::buffers_to_string(c.buffer.data());
            // The buffer is shared with the reader, and a read appends to it; without this the
            // greeting would be stuck to the front of the next message.
            c.buffer.consume(c.buffer.size());
            deadline.cancel();
          });
        });
      });
  c.io.run();
  // A context that has run out of work stays stopped; without the restart the reader's run() would
  // return at once.
  c.io.restart();
  if (failure) return "cannot talk to the control port " + where + ": " + failure.message();
  auto greeting = parse_greeting(greeting_text);
  if (!greeting.ok()) return greeting.error();
  link->greeting_ = std::move(greeting).value();
  return link;
}

// Blocks until written, and belongs to the time before start_reading(). After that the reader
// thread owns the stream, and send_while_reading() is the way in. False means the write failed.
bool ControlLink::send(const json& message) {
  boost::system::error_code ec;
  connection_->ws.text(true);
  connection_->ws.write(asio::buffer(message.dump()), ec);
  return !ec;
}

// To be called once per link, as assigning to a std::thread that is still joinable ends the
// program.
void ControlLink::start_reading() {
  reader_ = std::thread([this] {
    Connection& c = *connection_;
    // Each completed read starts the next through this function. It lives on the thread's stack
    // and is captured by reference, so it must outlast run(), which it does.
    std::function<void()> read_next = [&] {
      c.ws.async_read(c.buffer, [&](boost::system::error_code ec, std::size_t) {
        if (ec) return;  // the instance has gone, or the link is closing
        if (c.ws.got_text()) on_message(beast::buffers_to_string(c.buffer.data()));
        c.buffer.consume(c.buffer.size());
        read_next();
      });
    };
    // The first read has to be pending before run(), which returns when there is nothing to wait
    // for.
    read_next();
    c.io.run();
  });
}

// The text is made on the caller's thread, so the message need not outlive the call. Only the
// finished string crosses to the reader thread.
void ControlLink::send_while_reading(const json& message) {
  asio::post(connection_->io, [this, text = message.dump()]() mutable { queue_text(std::move(text)); });
}

// Runs on the reader thread only, from a posted handler or from on_message(), which is why the
// outbox has no lock.
void ControlLink::queue_text(std::string text) {
  connection_->outbox.push_back(std::move(text));
  connection_->write_next();
}

std::vector<RoomMember> ControlLink::room_members() const {
  std::lock_guard lock(mutex_);
  return room_members_;
}

void ControlLink::on_message(const std::string& text) {
  if (auto members = follow_room_ ? parse_room_members(text) : std::nullopt) {
    // The reply comes before the move below empties the list, and outside the lock, which guards
    // only what other threads read. An empty list is sent too, so members who left are dropped.
    queue_text(room_peers_message(*members).dump());
    std::lock_guard lock(mutex_);
    room_members_ = std::move(*members);
    return;
  }
  auto rows = parse_status_rows(text);
  if (!rows) return;
  // The time is taken before the lock, so waiting for another thread does not make the report look
  // later than it was.
  const std::int64_t now = platform::monotonic_micros();
  std::lock_guard lock(mutex_);
  earlier_ = std::move(later_);
  later_ = {now, std::move(*rows)};
}

std::vector<PeerRow> ControlLink::latest_rows() const {
  std::lock_guard lock(mutex_);
  return later_.rows;
}

// A time of 0 marks a report that has not arrived yet.
std::optional<std::int64_t> ControlLink::latest_at() const {
  std::lock_guard lock(mutex_);
  return later_.at != 0 ? std::optional<std::int64_t>(later_.at) : std::nullopt;
}

std::vector<PeerRow> ControlLink::rows_as_of(std::int64_t moment) const {
  std::lock_guard lock(mutex_);
  if (later_.at == 0) return {};
  // With a single report so far it is passed as both ends, and its rows come back whatever the
  // moment.
  return rows_at(earlier_.at != 0 ? earlier_ : later_, later_, moment);
}

// Estimates the rows at a moment between two reports. With reports at 1000 and 2000 and a moment
// of 1250 the share is 0.25, so a count going from 100 to 140 gives 110. Moments outside the pair
// get the nearer report unchanged.
std::vector<PeerRow> rows_at(const StatusReport& earlier, const StatusReport& later, std::int64_t moment) {
  // The second test also keeps the division below from a zero or negative span.
  if (moment >= later.at || later.at <= earlier.at) return later.rows;
  if (moment <= earlier.at) return earlier.rows;
  const double share = static_cast<double>(moment - earlier.at) / static_cast<double>(later.at - earlier.at);
  const bool nearer_later = share >= 0.5;
  std::vector<PeerRow> rows;
  // Goes by the later report, so a peer that is only in the earlier one is left out even when the
  // moment lies closer to that one.
  for (const PeerRow& after : later.rows) {
    const auto before = std::find_if(earlier.rows.begin(), earlier.rows.end(),
                                     [&](const PeerRow& r) { return r.kimlik == after.kimlik; });
    if (before == earlier.rows.end()) {
      if (nearer_later) rows.push_back(after);  // a peer added between the two reports
      continue;
    }
    const auto between = [&](std::uint64_t from, std::uint64_t to) -> std::uint64_t {
      // Also keeps the unsigned subtraction below from wrapping. A count going from 500 to 20
      // reads 500 in the first half and 20 from the middle on.
      if (to <= from) return nearer_later ? to : from;  // a restarted count: no line between the two
      return from + static_cast<std::uint64_t>(std::llround(share * static_cast<double>(to - from)));
    };
    // Round trip, jitter, buffer and the relay flag are taken whole from the nearer report; only
    // the counts below are interpolated.
    PeerRow row = nearer_later ? after : *before;
    row.received = between(before->received, after.received);
    row.lost = between(before->lost, after.lost);
    row.concealed = between(before->concealed, after.concealed);
    row.underruns = between(before->underruns, after.underruns);
    row.restored = between(before->restored, after.restored);
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace varnik::demo
