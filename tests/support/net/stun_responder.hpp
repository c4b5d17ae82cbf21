#pragma once
// A STUN server stand-in on loopback: answers Binding requests with a configured mapped address.

#include <atomic>
#include <mutex>
#include <optional>

#include "platform/socket_address.hpp"
#include "support/net/loopback_socket.hpp"

namespace varnik::test {

class StunResponder {
 public:
  enum class Attributes { XorMapped, Mapped, MappedThenXor, None };

  explicit StunResponder(platform::Ipv4Endpoint mapped, Attributes attributes = Attributes::XorMapped);

  std::uint16_t port() const { return socket_.port(); }
  int requests() const { return requests_.load(); }

 private:
  platform::Ipv4Endpoint mapped_;
  Attributes attributes_;
  std::atomic<int> requests_{0};
  LoopbackSocket socket_;
};

}  // namespace varnik::test
