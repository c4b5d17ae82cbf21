#pragma once
// A two-sided UDP pipe on loopback standing in for a NAT or a broken path. Datagrams arriving on the
// inner side are sent on from the outer socket to `target`; datagrams arriving on the outer socket
// go back from the inner side to whoever last sent on it. `rebind` gives the outer side a new port
// (NAT rebinding); `set_blocked` drops everything (the direct path fails).

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "support/net/loopback_socket.hpp"

namespace varnik::test {

class UdpForwarder {
 public:
  explicit UdpForwarder(platform::SocketAddress target);
  ~UdpForwarder();

  platform::SocketAddress inner_address() const { return inner_.address(); }
  platform::SocketAddress outer_address() const;
  void rebind();
  void set_blocked(bool blocked) { blocked_ = blocked; }

 private:
  void start_outer();

  platform::SocketAddress target_;
  std::atomic<bool> blocked_{false};
  mutable std::mutex mutex_;
  std::optional<platform::SocketAddress> inner_client_;
  std::shared_ptr<LoopbackSocket> outer_;
  LoopbackSocket inner_;
};

}  // namespace varnik::test
