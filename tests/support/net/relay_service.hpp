#pragma once
// varnik-relay's service for tests and benchmarks: its loop on a thread of its own, and what an
// engine does with it (register, forward), over event-loop UDP sockets on loopback.

#include <boost/asio/ip/udp.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "akis/wire/relay_frame.hpp"
#include "platform/clock.hpp"
#include "relay/ticket.hpp"
#include "varnik_relay/asio_address.hpp"
#include "varnik_relay/relay_server.hpp"

namespace varnik::test {

// A relay's loop on a thread of its own, for the life of the object.
class RunningRelay {
 public:
  RunningRelay(const relay_tool::ServerSettings& settings, const relay::RelayKey& key) {
    auto started = relay_tool::RelayServer::start(settings, key, nullptr);
    if (!started.ok()) throw std::runtime_error(started.error());
    server_ = std::move(started).value();
    thread_ = std::thread([this] { server_->run(); });
  }
  ~RunningRelay() {
    server_->stop();
    thread_.join();
  }
  RunningRelay(const RunningRelay&) = delete;
  RunningRelay& operator=(const RunningRelay&) = delete;

  relay_tool::RelayServer& server() const { return *server_; }
  // The `i`th listening socket's address.
  boost::asio::ip::udp::endpoint udp_at(std::size_t i) const {
    const auto& a = server_->addresses().at(i);
    return {relay_tool::to_asio_address(a), platform::port_of(a)};
  }

 private:
  std::unique_ptr<relay_tool::RelayServer> server_;
  std::thread thread_;
};

// The next datagram within `wait` on a non-blocking socket (a blocking one waits for it), or
// nothing.
inline std::optional<std::vector<std::uint8_t>> next_datagram(
    boost::asio::ip::udp::socket& socket, std::chrono::milliseconds wait = std::chrono::milliseconds(2000)) {
  std::vector<std::uint8_t> d(2048);
  const auto until = std::chrono::steady_clock::now() + wait;
  do {
    boost::system::error_code error;
    const std::size_t n = socket.receive(boost::asio::buffer(d), 0, error);
    if (!error) {
      d.resize(n);
      return d;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  } while (std::chrono::steady_clock::now() < until);
  return std::nullopt;
}

// A FORWARD of `sealed` to the engine registered as `to`.
inline std::vector<std::uint8_t> forward_frame(const akis::wire::RelayId& to,
                                               const std::vector<std::uint8_t>& sealed) {
  std::vector<std::uint8_t> frame(akis::wire::kRelayAddressedHeaderSize + sealed.size());
  frame.resize(akis::wire::build_forward_frame(to, sealed, frame));
  return frame;
}

// Registers `id` at `socket`'s address as an engine does: REGISTER with `ticket` (none: one minted
// with `key` for no room), the PROBE's bytes answered, REGISTERED echoing the nonce. Its cookie
// when it came.
inline std::optional<akis::wire::RoomCookie> join_relay_for_cookie(
    boost::asio::ip::udp::socket& socket, const akis::wire::RelayId& id, const relay::RelayKey& key,
    const boost::asio::ip::udp::endpoint& relay, std::vector<std::uint8_t> ticket = {}) {
  namespace wire = akis::wire;
  if (ticket.empty()) ticket = relay::mint_ticket(key, platform::wall_clock_seconds() + 600, "");
  const wire::RegisterNonce nonce{'t', 'e', 's', 't', id[0], id[1], id[2], id[3]};
  std::vector<std::uint8_t> frame(wire::kRegisterHeaderSize + ticket.size());
  frame.resize(wire::build_register_frame(id, nonce, ticket, frame));
  socket.send_to(boost::asio::buffer(frame), relay);
  const auto probe = next_datagram(socket);
  if (!probe || probe->size() != wire::kProbeSize) return std::nullopt;
  wire::ProbeToken token{};
  std::copy(probe->end() - static_cast<std::ptrdiff_t>(token.size()), probe->end(), token.begin());
  frame.resize(wire::kProbeReplySize);
  frame.resize(wire::build_probe_reply_frame(id, token, nonce, frame));
  socket.send_to(boost::asio::buffer(frame), relay);
  const auto answer = next_datagram(socket);
  const auto classified = answer ? wire::classify_relay_frame(*answer) : std::nullopt;
  const auto registered = classified ? wire::split_registered(*classified) : std::nullopt;
  if (!registered || registered->answers != nonce) return std::nullopt;
  return registered->cookie;
}

inline bool join_relay(boost::asio::ip::udp::socket& socket, const akis::wire::RelayId& id,
                       const relay::RelayKey& key, const boost::asio::ip::udp::endpoint& relay) {
  return join_relay_for_cookie(socket, id, key, relay).has_value();
}

}  // namespace varnik::test
