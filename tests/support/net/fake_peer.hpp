#pragma once
// A hand-driven peer on loopback: its own key and sealer, a socket that records what the engine
// sends it, and a way to send anything at all.

#include <deque>
#include <mutex>

#include "akis/ag/peer.hpp"
#include "akis/wire/plaintext.hpp"
#include "sifre/packet_sealer.hpp"
#include "support/net/loopback_socket.hpp"

namespace varnik::test {

class FakePeer {
 public:
  FakePeer();

  // How the engine should list this peer.
  akis::ag::PeerSpec spec(const std::string& kimlik) const;
  platform::SocketAddress address() const { return socket_.address(); }
  const sifre::Key& key() const { return key_; }

  // Seals `plaintext` with this peer's sealer; returns the datagram.
  std::vector<std::uint8_t> seal(common::Bytes plaintext);
  void send(const std::vector<std::uint8_t>& datagram, const platform::SocketAddress& to) {
    socket_.send(datagram, to);
  }
  std::vector<std::uint8_t> audio_plaintext(std::uint32_t sequence);

  // Datagrams received so far.
  std::vector<std::vector<std::uint8_t>> received() const;
  // Pongs among them that open under `engine_key`.
  int pongs(const sifre::Key& engine_key) const;
  // Audio among the datagrams received from the `from`-th on that opens under `engine_key`: Opus
  // frames and uncompressed ones.
  struct AudioCounts {
    int opus = 0;
    int uncompressed = 0;
  };
  AudioCounts audio(const sifre::Key& engine_key, std::size_t from = 0) const;

 private:
  sifre::Key key_{};
  sifre::PacketSealer sealer_;
  mutable std::mutex mutex_;
  std::deque<std::vector<std::uint8_t>> received_;
  LoopbackSocket socket_;
};

}  // namespace varnik::test
