#include "akis/ag/peer_player.hpp"

namespace varnik::akis::ag {

common::Result<std::unique_ptr<PeerPlayer>, std::string> create_peer_player(
    Kimlik kimlik, std::shared_ptr<PeerPacketQueue> queue, std::shared_ptr<PeerControl> control,
    std::size_t max_block, std::uint32_t sample_rate) {
  auto decoder = oynatici::create_opus_decoder();
  if (!decoder.ok()) return decoder.error();
  // The mix starts at the peer's gain and pan, so that a muted or panned peer is not heard at full
  // level and centre while a rebuilt player glides to its targets.
  const float gain = control->gain.load(std::memory_order_relaxed);
  const float pan = control->pan.load(std::memory_order_relaxed);
  return std::unique_ptr<PeerPlayer>(
      new PeerPlayer{std::move(kimlik), std::move(queue), std::move(control),
                     oynatici::Player(std::move(decoder).value(), sample_rate, max_block), gain, pan});
}

}  // namespace varnik::akis::ag
