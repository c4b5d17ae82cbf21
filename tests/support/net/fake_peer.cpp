/*
 * Plays the remote end of an engine's encrypted stream. The socket's thread records each datagram
 * and, once paired, may answer a ping, while the test thread seals its own packets and inspects
 * the record. Both threads share the sealer, receive key and record under one mutex. The counting
 * methods derive keys afresh from the engine key they are given, so they work without pair_with.
 */
#include "support/net/fake_peer.hpp"

#include <stdexcept>

#include "platform/clock.hpp"
#include "sifre/packet_opener.hpp"

namespace varnik::test {
namespace {

// Recognises a relay FORWARD by its first three bytes. It must be longer than the 13 bytes that
// pongs() strips, so something is left to open.
bool is_forward(const std::vector<std::uint8_t>& d) {
  return d.size() > 13 && d[0] == 'V' && d[1] == 'R' && d[2] == 'A';
}

}  // namespace

FakePeer::FakePeer() : identity_(*sifre::make_identity()) {
  // Receiving starts before any pairing; datagrams that come earlier are recorded but get no
  // answer.
  socket_.start([this](const std::vector<std::uint8_t>& d, const platform::SocketAddress& from) {
    on_datagram(d, from);
  });
}

FakePeer::FakePeer(const sifre::PublicKey& engine, bool answer_pings) : FakePeer() {
  pair_with(engine, answer_pings);
}

void FakePeer::on_datagram(const std::vector<std::uint8_t>& d, const platform::SocketAddress& from) {
  std::lock_guard lock(mutex_);
  // Recorded before any check, so received() also shows datagrams that cannot be opened.
  received_.push_back(d);
  if (!answer_pings_ || !receive_key_ || !sealer_ || is_forward(d)) return;
  sifre::PacketOpener opener(*receive_key_);
  std::array<std::uint8_t, 2048> out{};
  const auto r = opener.open(d, out);
  if (!r.ok()) return;
  const auto parsed = akis::wire::parse_plaintext(common::Bytes(out.data(), r.value()));
  if (const auto* ping = std::get_if<akis::wire::PingPlaintext>(&parsed)) {
    const auto pong = akis::wire::build_pong_plaintext(*ping);
    // Sealing happens under the lock because seal() uses the same sealer from the test's thread.
    socket_.send(sealer_->seal(pong), from);
  }
}

void FakePeer::pair_with(const sifre::PublicKey& engine, bool answer_pings) {
  const auto keys = sifre::pair_keys(identity_, engine);
  if (!keys) throw std::logic_error("no pair keys");
  std::lock_guard lock(mutex_);
  // The clock value makes a later pairing start from a larger number than an earlier one, unless
  // the wall clock was set back.
  sealer_.emplace(keys->transmit, static_cast<std::uint64_t>(platform::wall_clock_micros()));
  receive_key_ = keys->receive;
  answer_pings_ = answer_pings;
}

akis::ag::PeerSpec FakePeer::spec(const std::string& kimlik) const {
  return {kimlik, address(), identity_.public_key};
}

std::vector<std::uint8_t> FakePeer::seal(common::Bytes plaintext) {
  std::lock_guard lock(mutex_);
  if (!sealer_) throw std::logic_error("FakePeer::seal before pair_with");
  return sealer_->seal(plaintext);
}

std::vector<std::uint8_t> FakePeer::audio_plaintext(std::uint32_t sequence) {
  akis::wire::AudioHeader h;
  h.sequence = sequence;
  const std::array<std::uint8_t, 3> primary{0xF8, 0xFF, 0xFE};  // a tiny (silent) Opus packet
  // The buffer starts at the largest plaintext size and is then cut to the length the builder
  // reports.
  std::vector<std::uint8_t> out(akis::wire::kMaxPlaintextSize);
  out.resize(akis::wire::build_audio_plaintext(h, {}, primary, out));
  return out;
}

std::vector<std::vector<std::uint8_t>> FakePeer::received() const {
  std::lock_guard lock(mutex_);
  return {received_.begin(), received_.end()};
}

FakePeer::AudioCounts FakePeer::audio(const sifre::Key& engine_key, std::size_t from) const {
  AudioCounts counts;
  const auto keys = sifre::pair_keys(identity_, engine_key);
  if (!keys) return counts;
  sifre::PacketOpener opener(keys->receive);
  std::array<std::uint8_t, 2048> out{};
  // received() takes the non-recursive mutex itself, so it must not be held here. Opening then
  // works on a copy while the socket thread goes on recording. A `from` beyond the end gives zero
  // counts.
  const auto all = received();
  for (std::size_t i = from; i < all.size(); ++i) {
    const auto r = opener.open(all[i], out);
    if (!r.ok()) continue;
    const auto parsed = akis::wire::parse_plaintext(common::Bytes(out.data(), r.value()));
    if (std::holds_alternative<akis::wire::AudioPlaintext>(parsed)) ++counts.opus;
    if (std::holds_alternative<akis::wire::PcmPlaintext>(parsed)) ++counts.uncompressed;
  }
  return counts;
}

int FakePeer::pongs(const sifre::Key& engine_key) const {
  const auto keys = sifre::pair_keys(identity_, engine_key);
  if (!keys) return 0;
  sifre::PacketOpener opener(keys->receive);
  int n = 0;
  std::array<std::uint8_t, 2048> out{};
  for (const auto& d : received()) {
    common::Bytes sealed = d;
    // Relayed pongs count too, once the relay header is off; audio() does no such unwrapping.
    if (is_forward(d)) sealed = common::Bytes(d).subspan(13);  // FORWARD
    const auto r = opener.open(sealed, out);
    if (r.ok() && std::holds_alternative<akis::wire::PongPlaintext>(
                      akis::wire::parse_plaintext(common::Bytes(out.data(), r.value())))) {
      ++n;
    }
  }
  return n;
}

std::size_t FakePeer::audio_datagrams() const {
  // An audio datagram is longer than a sealed ping or pong (13 + 32 bytes).
  std::size_t n = 0;
  // Judges by length alone and needs no key: with 13 + 32 = 45, a direct datagram of 45 bytes is
  // left out and one of 46 counts.
  for (const auto& d : received())
    n += !is_forward(d) && d.size() > akis::wire::kPingSize + sifre::kSealOverhead ? 1u : 0u;
  return n;
}

}  // namespace varnik::test
