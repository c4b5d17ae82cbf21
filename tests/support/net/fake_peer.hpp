#pragma once
// A hand-driven peer on loopback: its own key pair, a socket that records what the engine sends
// it, and a way to send anything at all. Once paired with an engine's public key it seals for that
// engine and answers its pings, as a real peer does.

#include <deque>
#include <mutex>
#include <optional>

#include "akis/ag/peer.hpp"
#include "akis/wire/plaintext.hpp"
#include "sifre/identity.hpp"
#include "sifre/packet_sealer.hpp"
#include "support/net/loopback_socket.hpp"

namespace varnik::test {

class FakePeer {
 public:
  FakePeer();
  // Paired with the engine of public key `engine` from the start.
  explicit FakePeer(const sifre::PublicKey& engine, bool answer_pings = true);

  // How the engine should list this peer.
  akis::ag::PeerSpec spec(const std::string& kimlik) const;
  platform::SocketAddress address() const { return socket_.address(); }
  const sifre::Key& key() const { return identity_.public_key; }
  const sifre::Identity& identity() const { return identity_; }

  // From now on seals for, and answers the pings of, the engine of public key `engine`.
  void pair_with(const sifre::PublicKey& engine, bool answer_pings = true);
  // Seals `plaintext` under the pair's transmit key; returns the datagram. Paired peers only.
  std::vector<std::uint8_t> seal(common::Bytes plaintext);
  void send(const std::vector<std::uint8_t>& datagram, const platform::SocketAddress& to) {
    socket_.send(datagram, to);
  }
  std::vector<std::uint8_t> audio_plaintext(std::uint32_t sequence);

  // Datagrams received so far.
  std::vector<std::vector<std::uint8_t>> received() const;
  // Pongs among them that the engine of public key `engine_key` sealed for this peer.
  int pongs(const sifre::Key& engine_key) const;
  // Audio among the datagrams received from the `from`-th on that the engine of public key
  // `engine_key` sealed for this peer: Opus frames and uncompressed ones.
  struct AudioCounts {
    int opus = 0;
    int uncompressed = 0;
  };
  AudioCounts audio(const sifre::Key& engine_key, std::size_t from = 0) const;
  // Audio datagrams among them (sealed for this peer or not, direct ones only).
  std::size_t audio_datagrams() const;

 private:
  void on_datagram(const std::vector<std::uint8_t>& d, const platform::SocketAddress& from);

  sifre::Identity identity_;
  mutable std::mutex mutex_;
  std::optional<sifre::PacketSealer> sealer_;  // under mutex_
  std::optional<sifre::Key> receive_key_;      // under mutex_
  bool answer_pings_ = false;                  // under mutex_
  std::deque<std::vector<std::uint8_t>> received_;
  LoopbackSocket socket_;
};

}  // namespace varnik::test
