/*
 * Pipes datagrams between an inner and an outer loopback socket, each with its own receiving
 * thread. The mutex guards the last inner client and the current outer socket, which rebinding
 * replaces while traffic may be flowing.
 */
#include "support/net/udp_forwarder.hpp"

namespace varnik::test {

UdpForwarder::UdpForwarder(platform::SocketAddress target) : target_(target) {
  // The outer socket must exist before the inner thread starts, since its handler uses outer_
  // unchecked.
  start_outer();
  inner_.start([this](const std::vector<std::uint8_t>& d, const platform::SocketAddress& from) {
    if (blocked_) return;
    // Holding a shared reference keeps this socket alive through the send even if a rebind
    // replaces it meanwhile.
    std::shared_ptr<LoopbackSocket> outer;
    {
      std::lock_guard lock(mutex_);
      inner_client_ = from;
      outer = outer_;
    }
    outer->send(d, target_);
  });
}

UdpForwarder::~UdpForwarder() {
  std::shared_ptr<LoopbackSocket> outer;
  {
    std::lock_guard lock(mutex_);
    outer = outer_;
  }
  outer->stop();  // its thread sends through inner_, so it ends first
  inner_.stop();
}

void UdpForwarder::start_outer() {
  auto outer = std::make_shared<LoopbackSocket>();
  outer->start([this](const std::vector<std::uint8_t>& d, const platform::SocketAddress&) {
    if (blocked_) return;
    std::optional<platform::SocketAddress> client;
    {
      std::lock_guard lock(mutex_);
      client = inner_client_;
    }
    if (client) inner_.send(d, *client);
  });
  // Released only after the lock: destroying the socket joins its thread, whose handler may be
  // waiting for the same mutex.
  std::shared_ptr<LoopbackSocket> old;
  {
    std::lock_guard lock(mutex_);
    old = std::exchange(outer_, std::move(outer));
  }
  // `old` stops its thread as it goes.
}

platform::SocketAddress UdpForwarder::outer_address() const {
  std::lock_guard lock(mutex_);
  return outer_->address();
}

void UdpForwarder::rebind() {
  start_outer();
}

}  // namespace varnik::test
