// Sealing and opening a 183-byte audio plaintext (a 128 kbit/s 5 ms frame with its redundant copy)
// against the bare libsodium AEAD calls on the same bytes.

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <cstring>
#include <vector>

#include "sifre/aead.hpp"
#include "sifre/packet_opener.hpp"
#include "sifre/packet_sealer.hpp"
#include "support/ratio.hpp"

namespace {

using namespace varnik::sifre;

constexpr std::size_t kPlaintextSize = 183;
constexpr std::size_t kPackets = 4096;  // distinct counters, so the opener never sees a replay

// Each byte wraps at 256: index 20 gives 261, stored as 5. The raw calls and the sealer and opener
// share this key.
const Key kKey = [] {
  Key k{};
  for (std::size_t i = 0; i < k.size(); ++i)
    k[i] = static_cast<std::uint8_t>(i * 13 + 1);
  return k;
}();

std::vector<std::uint8_t> plaintext() {
  std::vector<std::uint8_t> p(kPlaintextSize);
  for (std::size_t i = 0; i < p.size(); ++i)
    p[i] = static_cast<std::uint8_t>(i * 31 + 7);
  return p;
}

// Built on the first call and then kept. One sealer seals the same plaintext throughout, moving
// its counter on each time. Both open benchmarks call this before their timed loop, so the sealing
// is not measured.
const std::vector<std::vector<std::uint8_t>>& sealed_packets() {
  static const auto packets = [] {
    PacketSealer sealer(kKey, kSealedMagic, Salt{1, 2, 3, 4});
    std::vector<std::vector<std::uint8_t>> all;
    const auto p = plaintext();
    for (std::size_t i = 0; i < kPackets; ++i)
      all.push_back(sealer.seal(p));
    return all;
  }();
  return packets;
}

void BM_RawSeal(benchmark::State& state) {
  const auto p = plaintext();
  std::vector<std::uint8_t> out(kPlaintextSize + kSealOverhead);
  std::array<std::uint8_t, 12> nonce{1, 2, 3, 4};
  std::uint64_t counter = 0;
  for (auto _ : state) {
    // The first four nonce bytes stay fixed and the counter fills the other eight, so each
    // iteration seals under a new nonce.
    std::memcpy(nonce.data() + 4, &counter, 8);
    ++counter;
    unsigned long long n = 0;
    crypto_aead_chacha20poly1305_ietf_encrypt(out.data() + 16, &n, p.data(), p.size(), kSealedMagic.data(), 4,
                                              nullptr, nonce.data(), kKey.data());
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_RawSeal);

void BM_Seal(benchmark::State& state) {
  const auto p = plaintext();
  // Reused for each packet: the overload that returns a vector would add an allocation to the
  // measured time.
  std::vector<std::uint8_t> out(kPlaintextSize + kSealOverhead);
  PacketSealer sealer(kKey);
  for (auto _ : state) {
    benchmark::DoNotOptimize(sealer.seal(p, out));
  }
}
BENCHMARK(BM_Seal);

void BM_RawOpen(benchmark::State& state) {
  const auto& packets = sealed_packets();
  std::vector<std::uint8_t> out(kPlaintextSize);
  std::size_t i = 0;
  for (auto _ : state) {
    // Packets may come round again here, since the bare call keeps no replay state. Each holds 4
    // bytes of associated data, the 12-byte nonce, then ciphertext and tag.
    const auto& d = packets[i++ % kPackets];
    unsigned long long n = 0;
    benchmark::DoNotOptimize(crypto_aead_chacha20poly1305_ietf_decrypt(
        out.data(), &n, nullptr, d.data() + 16, d.size() - 16, d.data(), 4, d.data() + 4, kKey.data()));
  }
}
BENCHMARK(BM_RawOpen);

void BM_Open(benchmark::State& state) {
  const auto& packets = sealed_packets();
  std::vector<std::uint8_t> out(kPlaintextSize);
  PacketOpener opener(kKey);
  std::size_t i = 0;
  for (auto _ : state) {
    if (i == kPackets) {  // a new opener each lap, so every packet is fresh to it
      opener = PacketOpener(kKey);
      i = 0;
    }
    auto r = opener.open(packets[i++], out);
    // The reporter leaves out a run with an error, so a refusal here gives no time for the
    // open_183 ratio.
    if (!r.ok()) {
      state.SkipWithError("the opener refused a fresh packet");
      break;
    }
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_Open);

// Registered before main runs. The names must match the benchmarks' own, or no ratio is printed;
// 230 ns against 200 ns gives 1.150, just within the limit.
const bool kGoals = varnik::bench::add_ratio_goal({"seal_183", "BM_Seal", "BM_RawSeal", 1.15}) &&
                    varnik::bench::add_ratio_goal({"open_183", "BM_Open", "BM_RawOpen", 1.15});

}  // namespace
