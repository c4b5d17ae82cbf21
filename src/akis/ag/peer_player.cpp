#include "akis/ag/peer_player.hpp"

namespace varnik::akis::ag {

common::Result<std::unique_ptr<PeerPlayer>, std::string> create_peer_player(
    Kimlik kimlik, std::shared_ptr<PeerPacketQueue> queue, std::shared_ptr<PeerControl> control,
    std::size_t max_block, std::uint32_t sample_rate) {
  auto decoder = oynatici::create_opus_decoder();
  if (!decoder.ok()) return decoder.error();
  return std::unique_ptr<PeerPlayer>(
      new PeerPlayer{std::move(kimlik), std::move(queue), std::move(control),
                     oynatici::Player(std::move(decoder).value(), sample_rate, max_block)});
}

}  // namespace varnik::akis::ag
