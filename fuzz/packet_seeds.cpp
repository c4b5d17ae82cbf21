// Writes the kept seeds of packet_open_fuzz: datagrams as the engines and the relay send them,
// made by the real capture framing, sealer and frame builders, and sealed under the fuzzer's key so
// that they reach its authentic path. The sealer's salt is random, so every run writes other bytes.
// Rerun when the wire formats or the fuzzer's key change:
//   build/fuzz/fuzz/packet_seeds fuzz/corpus/packet_open_fuzz

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "akis/gonderici/frame_sender.hpp"
#include "akis/gonderici/opus_encoder.hpp"
#include "akis/gonderici/outgoing_frame_queue.hpp"
#include "akis/wire/plaintext.hpp"
#include "akis/wire/relay_frame.hpp"
#include "common/transport_snapshot.hpp"
#include "sifre/packet_sealer.hpp"

using namespace varnik;
using Bytes = std::vector<std::uint8_t>;

namespace {

const sifre::Key kKey{7, 7, 7};  // packet_open_fuzz's key
// Fixed ids keep the relay header fields the same from run to run: kOwnId goes into the register
// and probe reply frames, kPeerId into the forward frame.
const akis::wire::RelayId kOwnId{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
const akis::wire::RelayId kPeerId{0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};

// Three 5 ms stereo frames of a 440 Hz tone, as the capture path queues them: the first without
// redundancy, the others carrying their predecessor.
std::vector<Bytes> audio_plaintexts() {
  auto encoder = akis::gonderici::create_opus_encoder(2);
  // An encoder that cannot be created gives an empty list, which main reports as 0 frames queued.
  if (!encoder.ok()) return {};
  // Counted per channel: 5 ms at 48000 Hz is 240 samples, so three frames are 720, and the
  // interleaved buffer below holds 1440 floats.
  constexpr std::size_t kFrames = 3 * akis::gonderici::kFrameSamples;
  akis::gonderici::FrameSender sender(std::move(encoder).value(), 2, 48000, kFrames);
  std::vector<float> samples(2 * kFrames);
  for (std::size_t i = 0; i < kFrames; ++i) {
    const auto value =
        static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(i) / 48000.0));
    samples[2 * i] = samples[2 * i + 1] = value;
  }
  akis::gonderici::OutgoingFrameQueue queue;
  sender.push(samples.data(), samples.size(), common::TransportSnapshot{4.5, 96.0f, true}, queue);
  std::vector<Bytes> plaintexts;
  // The consumer does the work, so the loop body is empty; it ends once try_consume finds nothing
  // left. Only the first f.length bytes are copied, because the rest of the slot is not part of
  // the frame.
  while (queue.try_consume([&](akis::gonderici::OutgoingFrame& f) noexcept {
    plaintexts.emplace_back(f.bytes.begin(), f.bytes.begin() + f.length);
  })) {
  }
  return plaintexts;
}

bool write(const std::string& folder, const char* name, const Bytes& bytes) {
  std::ofstream file(folder + "/" + name, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // An empty seed counts as a failure, so a builder that returned length 0 is noticed here. A file
  // that could not be opened also ends up here, since the stream is then no longer good.
  return bytes.size() > 0 && file.good();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: packet_seeds FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];
  using namespace akis::wire;

  const std::vector<Bytes> audio = audio_plaintexts();
  // The code below indexes audio[0] to audio[2], so any other count must stop here, before
  // anything is written.
  if (audio.size() != 3) {
    std::fprintf(stderr, "packet_seeds: the capture path queued %zu frames, not 3\n", audio.size());
    return 1;
  }
  const auto ping = build_ping_plaintext(7, 1'250'000);
  // Carries the same two values as the ping, so the pair matches as a request and its answer.
  const auto pong = build_pong_plaintext(PingPlaintext{7, 1'250'000});

  sifre::PacketSealer sealer(kKey);
  const Bytes sealed_audio = sealer.seal(audio[0]);
  const Bytes sealed_redundant = sealer.seal(audio[1]);
  const Bytes sealed_ping = sealer.seal(ping);
  const Bytes sealed_pong = sealer.seal(pong);
  const Bytes relayed_audio = sealer.seal(audio[2]);
  const Bytes relayed_ping = sealer.seal(ping);

  const Bytes ticket{0x74, 0x69, 0x63, 0x6b, 0x65, 0x74, 0x2d, 0x31};
  const RegisterNonce nonce{'n', 'o', 'n', 'c', 'e', 0, 0, 1};
  Bytes register_frame(kRegisterHeaderSize + ticket.size());
  // The builder fills the buffer and returns the frame's length before resize runs, so the vector
  // is cut to what was written. The frames below are made the same way.
  register_frame.resize(build_register_frame(kOwnId, nonce, ticket, register_frame));
  const ProbeToken token{1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                         13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
  const RoomCookie cookie{0xC0, 0x0C, 0x1E};
  Bytes probe(kProbeSize), probe_reply(kProbeReplySize), registered(kRegisteredSize);
  probe.resize(build_probe_frame(token, probe));
  probe_reply.resize(build_probe_reply_frame(kOwnId, token, nonce, probe_reply));
  registered.resize(build_registered_frame(nonce, cookie, registered));
  // Room for the largest frame; without the cut that follows, the seed would end in a long run of
  // zero bytes.
  Bytes forward(kMaxForwardSize);
  forward.resize(build_forward_frame(kPeerId, relayed_ping, forward));
  Bytes deliver(kMaxForwardSize);
  deliver.resize(build_deliver_frame(relayed_audio, deliver));

  // The two plain seeds are left unsealed for the fuzzer's direct parse of its raw input; the
  // sealed ones go through its opener, and the relay ones through its frame classifier.
  const std::pair<const char*, Bytes> seeds[] = {
      {"audio_plain.bin", audio[0]},          {"ping_plain.bin", Bytes(ping.begin(), ping.end())},
      {"audio_sealed.bin", sealed_audio},     {"audio_redundant_sealed.bin", sealed_redundant},
      {"ping_sealed.bin", sealed_ping},       {"pong_sealed.bin", sealed_pong},
      {"relay_deliver_audio.bin", deliver},   {"relay_forward_ping.bin", forward},
      {"relay_register.bin", register_frame}, {"relay_probe.bin", probe},
      {"relay_probe_reply.bin", probe_reply}, {"relay_registered.bin", registered},
  };
  for (const auto& [name, bytes] : seeds) {
    // Stops at the first failure; seeds written before it stay in the folder.
    if (!write(folder, name, bytes)) {
      std::fprintf(stderr, "packet_seeds: could not write %s/%s\n", folder.c_str(), name);
      return 1;
    }
  }
  return 0;
}
