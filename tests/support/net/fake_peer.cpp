#include "support/net/fake_peer.hpp"

#include "platform/random.hpp"
#include "sifre/packet_opener.hpp"

namespace varnik::test {
namespace {
sifre::Key random_key() {
  sifre::Key k{};
  (void)platform::fill_random(k);
  return k;
}
}  // namespace

FakePeer::FakePeer() : key_(random_key()), sealer_(key_) {
  socket_.start([this](const std::vector<std::uint8_t>& d, const platform::SocketAddress&) {
    std::lock_guard lock(mutex_);
    received_.push_back(d);
  });
}

akis::ag::PeerSpec FakePeer::spec(const std::string& kimlik) const {
  return {kimlik, address(), key_};
}

std::vector<std::uint8_t> FakePeer::seal(common::Bytes plaintext) {
  return sealer_.seal(plaintext);
}

std::vector<std::uint8_t> FakePeer::audio_plaintext(std::uint32_t sequence) {
  akis::wire::AudioHeader h;
  h.sequence = sequence;
  const std::array<std::uint8_t, 3> primary{0xF8, 0xFF, 0xFE};  // a tiny (silent) Opus packet
  std::vector<std::uint8_t> out(akis::wire::kMaxPlaintextSize);
  out.resize(akis::wire::build_audio_plaintext(h, {}, primary, out));
  return out;
}

std::vector<std::vector<std::uint8_t>> FakePeer::received() const {
  std::lock_guard lock(mutex_);
  return {received_.begin(), received_.end()};
}

FakePeer::AudioCounts FakePeer::audio(const sifre::Key& engine_key, std::size_t from) const {
  sifre::PacketOpener opener(engine_key);
  AudioCounts counts;
  std::array<std::uint8_t, 2048> out{};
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
  sifre::PacketOpener opener(engine_key);
  int n = 0;
  std::array<std::uint8_t, 2048> out{};
  for (const auto& d : received()) {
    common::Bytes sealed = d;
    if (d.size() > 13 && d[0] == 'V' && d[1] == 'R' && d[2] == 'A')
      sealed = common::Bytes(d).subspan(13);  // FORWARD
    const auto r = opener.open(sealed, out);
    if (r.ok() && std::holds_alternative<akis::wire::PongPlaintext>(
                      akis::wire::parse_plaintext(common::Bytes(out.data(), r.value())))) {
      ++n;
    }
  }
  return n;
}

}  // namespace varnik::test
