#include "sifre/packet_opener.hpp"

#include <gtest/gtest.h>

#include <string>

#include "common/bytes.hpp"
#include "sifre/aead.hpp"
#include "sifre/packet_sealer.hpp"

namespace varnik::sifre {
namespace {

const Key kPeerKey = [] {
  Key k{};
  k.fill(0x42);
  return k;
}();
constexpr Salt kSalt{1, 2, 3, 4};

// A packet as the peer's sealer lays it out, for any counter; one plaintext byte names the counter.
std::vector<std::uint8_t> packet(std::uint64_t counter, const Key& key = kPeerKey) {
  std::vector<std::uint8_t> out(1 + kSealOverhead);
  std::copy(kSealedMagic.begin(), kSealedMagic.end(), out.begin());
  std::copy(kSalt.begin(), kSalt.end(), out.begin() + kSaltOffset);
  common::store_le<std::uint64_t>(out.data() + kCounterOffset, counter);
  const std::array<std::uint8_t, 1> plaintext{static_cast<std::uint8_t>(counter)};
  aead_seal(key, kSalt, counter, std::span(out).first(4), plaintext,
            std::span(out).subspan(kCiphertextOffset));
  return out;
}

std::vector<std::uint8_t> bytes(std::string_view s) {
  return {s.begin(), s.end()};
}

std::string describe(const common::Result<std::size_t, OpenError>& r) {
  if (r.ok()) return "ok(" + std::to_string(r.value()) + ")";
  switch (r.error()) {
    case OpenError::Foreign:
      return "Foreign";
    case OpenError::Newer:
      return "Newer";
    case OpenError::Undecryptable:
      return "Undecryptable";
    case OpenError::Replayed:
      return "Replayed";
  }
  return "?";
}

TEST(PacketOpener, ResultByMagicVersionAndLength) {
  const auto valid = packet(7);
  auto tampered = valid;
  tampered.back() ^= 0x80;
  auto counter_changed = valid;
  counter_changed[kCounterOffset] ^= 1;  // the counter is part of the nonce
  PacketSealer sealer(kPeerKey);
  const auto empty = sealer.seal({});

  struct Case {
    const char* name;
    std::vector<std::uint8_t> datagram;
    std::string expected;
  } cases[] = {
      {"empty", {}, "Foreign"},
      {"3 bytes of the magic", bytes("VRC"), "Foreign"},
      {"magic alone", bytes("VRC2"), "Undecryptable"},
      {"31 bytes", bytes("VRC2" + std::string(27, '\0')), "Undecryptable"},
      {"newer version, 4 bytes", bytes("VRC3"), "Newer"},
      {"newer version", bytes("VRC9" + std::string(40, 'x')), "Newer"},
      {"older version", bytes("VRC1" + std::string(40, 'x')), "Foreign"},
      {"relay frame", bytes("VRA1\x13" + std::string(40, 'x')), "Foreign"},
      {"other family", bytes("XRC3" + std::string(40, 'x')), "Foreign"},
      {"garbage of 32 bytes", bytes("VRC2" + std::string(28, 'x')), "Undecryptable"},
      {"tampered tag", tampered, "Undecryptable"},
      {"tampered counter", counter_changed, "Undecryptable"},
      {"other key", packet(7, Key{}), "Undecryptable"},
      {"empty plaintext", empty, "ok(0)"},
      {"valid", valid, "ok(1)"},
  };
  for (const auto& c : cases) {
    PacketOpener opener(kPeerKey);
    std::array<std::uint8_t, 64> out{};
    EXPECT_EQ(describe(opener.open(c.datagram, out)), c.expected) << c.name;
  }
}

TEST(PacketOpener, RefusesAPlaintextLargerThanTheOutput) {
  PacketSealer sealer(kPeerKey);
  const auto big = sealer.seal(std::vector<std::uint8_t>(100));
  PacketOpener opener(kPeerKey);
  std::array<std::uint8_t, 99> out{};
  EXPECT_EQ(describe(opener.open(big, out)), "Undecryptable");
}

// Steps through one opener in order: (counter, result).
TEST(PacketOpener, ReplayWindow) {
  struct Step {
    std::uint64_t counter;
    const char* expected;
  } steps[] = {
      /* 1 */ {1000, "ok(1)"},     // the first packet may carry any counter
      /* 2 */ {1000, "Replayed"},  // the same again
      /* 3 */ {936, "Replayed"},   // exactly 64 below the highest
      /* 4 */ {937, "ok(1)"},      // 63 below: accepted once
      /* 5 */ {937, "Replayed"},
      /* 6 */ {999, "ok(1)"},       // out of order inside the window
      /* 7 */ {1001, "ok(1)"},      // window shifts by one
      /* 8 */ {937, "Replayed"},    // now 64 below
      /* 9 */ {999, "Replayed"},    // still remembered after the shift
      /* 10 */ {1065, "ok(1)"},     // a jump of exactly 64 clears the window
      /* 11 */ {1002, "ok(1)"},     // 63 below, never seen
      /* 12 */ {1001, "Replayed"},  // 64 below
      /* 13 */ {5000, "ok(1)"},     // a far jump
      /* 14 */ {1065, "Replayed"},  // far below
      /* 15 */ {0, "Replayed"},
  };
  PacketOpener opener(kPeerKey);
  int n = 0;
  for (const auto& s : steps) {
    ++n;
    std::array<std::uint8_t, 8> out{};
    EXPECT_EQ(describe(opener.open(packet(s.counter), out)), s.expected) << "step " << n;
  }
}

TEST(PacketOpener, ForgedPacketsNeverMoveTheWindow) {
  PacketOpener opener(kPeerKey);
  std::array<std::uint8_t, 8> out{};
  // Before the first real packet: a forged one must not take the "first" slot.
  EXPECT_EQ(describe(opener.open(packet(500, Key{}), out)), "Undecryptable");
  ASSERT_EQ(describe(opener.open(packet(10, kPeerKey), out)), "ok(1)");
  EXPECT_EQ(opener.highest(), 10u);

  // A forged far-ahead counter would push 10..73 out of the window if it counted.
  auto forged = packet(1'000'000);
  forged[20] ^= 1;
  EXPECT_EQ(describe(opener.open(forged, out)), "Undecryptable");
  EXPECT_EQ(opener.highest(), 10u);
  EXPECT_EQ(describe(opener.open(packet(9), out)), "ok(1)");
  EXPECT_EQ(describe(opener.open(packet(11), out)), "ok(1)");
}

TEST(PacketOpener, OpensWhatTheSealerSeals) {
  PacketSealer sealer(kPeerKey);
  PacketOpener opener(kPeerKey);
  for (std::size_t size : {0u, 1u, 183u, 1423u}) {
    std::vector<std::uint8_t> plaintext(size);
    for (std::size_t i = 0; i < size; ++i)
      plaintext[i] = static_cast<std::uint8_t>(i * 7);
    const auto sealed = sealer.seal(plaintext);
    std::vector<std::uint8_t> out(size);
    const auto r = opener.open(sealed, out);
    ASSERT_TRUE(r.ok()) << size;
    EXPECT_EQ(r.value(), size);
    EXPECT_EQ(out, plaintext);
  }
}

}  // namespace
}  // namespace varnik::sifre
