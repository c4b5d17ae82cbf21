// Everything a datagram from an unknown sender goes through: the relay-frame classifier, the
// opener (with its replay window), and the plaintext parser on whatever the bytes decrypt to. The
// parser also sees the raw input, since forged plaintexts cannot be reached by random ciphertexts.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>

#include "akis/wire/plaintext.hpp"
#include "akis/wire/relay_frame.hpp"
#include "sifre/packet_opener.hpp"
#include "sifre/packet_sealer.hpp"

using namespace varnik;

namespace {

const sifre::Key kKey{7, 7, 7};

// Reads every field of a parse result so that the sanitizers see out-of-range spans.
std::size_t touch(const akis::wire::ParsedPlaintext& parsed) {
  std::size_t sum = 0;
  if (const auto* a = std::get_if<akis::wire::AudioPlaintext>(&parsed)) {
    for (auto b : a->redundant)
      sum += b;
    for (auto b : a->primary)
      sum += b;
    sum += a->header.channels + a->header.frame_length;
  }
  if (const auto* p = std::get_if<akis::wire::PcmPlaintext>(&parsed)) {
    for (auto b : p->samples)
      sum += b;
    sum += p->header.channels + p->header.frame_length;
  }
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  static sifre::PacketOpener opener(kKey);
  static std::array<std::uint8_t, 2048> out;

  volatile std::size_t sink = touch(akis::wire::parse_plaintext(input));
  if (const auto frame = akis::wire::classify_relay_frame(input)) {
    for (auto b : frame->payload)
      sink = sink + b;
  }
  if (const auto r = opener.open(input, out); r.ok()) {
    sink = sink + touch(akis::wire::parse_plaintext(std::span(out).first(r.value())));
  }

  // A valid packet built from the input, so that the authentic path and its parser are reached.
  static sifre::PacketSealer sealer(kKey);
  if (size <= akis::wire::kMaxPlaintextSize) {
    std::array<std::uint8_t, akis::wire::kMaxSealedSize> sealed;
    const std::size_t n = sealer.seal(input, sealed);
    if (const auto r = opener.open(std::span(sealed).first(n), out); r.ok()) {
      sink = sink + touch(akis::wire::parse_plaintext(std::span(out).first(r.value())));
    }
  }
  (void)sink;
  return 0;
}
