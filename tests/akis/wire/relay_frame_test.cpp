#include "akis/wire/relay_frame.hpp"

#include <gtest/gtest.h>

#include <string>

#include "akis/wire/relay_id.hpp"

namespace varnik::akis::wire {
namespace {

std::vector<std::uint8_t> frame(std::uint8_t type, std::size_t payload) {
  std::vector<std::uint8_t> v{'V', 'R', 'A', '1', type};
  v.resize(kRelayHeaderSize + payload, 0xAB);
  return v;
}

TEST(ClassifyRelayFrame, TypeAndLengthTable) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> datagram;
    std::optional<RelayFrameType> type;
  } cases[] = {
      {"empty", {}, std::nullopt},
      {"magic only", {'V', 'R', 'A', '1'}, std::nullopt},
      {"sealed packet", {'V', 'R', 'C', '2', 19, 1, 2}, std::nullopt},
      {"newer relay version", {'V', 'R', 'A', '2', 19, 1, 2}, std::nullopt},
      {"unknown type", frame(4, 10), std::nullopt},
      {"probe", frame(17, 16), RelayFrameType::Probe},
      {"probe of 22", frame(17, 17), std::nullopt},
      {"probe of 20", frame(17, 15), std::nullopt},
      {"registered, bare", frame(18, 0), RelayFrameType::Registered},
      {"registered, with bytes", frame(18, 30), RelayFrameType::Registered},
      {"deliver of 5", frame(19, 0), std::nullopt},
      {"deliver of 6", frame(19, 1), RelayFrameType::Deliver},
      {"register", frame(1, 8), RelayFrameType::Register},
      {"register without id", frame(1, 7), std::nullopt},
      {"probe reply", frame(2, 24), RelayFrameType::ProbeReply},
      {"probe reply of 30", frame(2, 25), std::nullopt},
      {"forward", frame(3, 9), RelayFrameType::Forward},
      {"forward without packet", frame(3, 8), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto f = classify_relay_frame(c.datagram);
    ASSERT_EQ(f.has_value(), c.type.has_value()) << c.name;
    if (!f) continue;
    EXPECT_EQ(f->type, *c.type) << c.name;
    EXPECT_EQ(f->payload.size(), c.datagram.size() - kRelayHeaderSize) << c.name;
  }
}

TEST(RelayFrameBuilders, LayoutsAndShortBuffers) {
  const RelayId own{1, 2, 3, 4, 5, 6, 7, 8};
  const std::vector<std::uint8_t> ticket{0xDE, 0xAD};
  ProbeToken token{};
  token.fill(0x77);
  std::array<std::uint8_t, kMaxForwardSize> out{};

  ASSERT_EQ(build_register_frame(own, ticket, out), 15u);
  EXPECT_EQ(std::vector(out.begin(), out.begin() + 15),
            (std::vector<std::uint8_t>{'V', 'R', 'A', '1', 1, 1, 2, 3, 4, 5, 6, 7, 8, 0xDE, 0xAD}));
  EXPECT_EQ(build_register_frame(own, {}, out), 13u);

  ASSERT_EQ(build_probe_reply_frame(own, token, out), kProbeReplySize);
  EXPECT_EQ(out[4], 2);
  EXPECT_EQ(out[28], 0x77);
  EXPECT_EQ(classify_relay_frame(std::span(out).first(kProbeReplySize))->type, RelayFrameType::ProbeReply);

  const std::vector<std::uint8_t> sealed(kMaxSealedSize, 0x5C);
  ASSERT_EQ(build_forward_frame(own, sealed, out), kMaxForwardSize);
  EXPECT_EQ(out[4], 3);
  EXPECT_EQ(out[13], 0x5C);
  EXPECT_EQ(build_forward_frame(own, sealed, std::span(out).first(kMaxForwardSize - 1)), 0u);
  EXPECT_EQ(build_probe_reply_frame(own, token, std::span(out).first(28)), 0u);

  // The relay's own frames, each read back by the classifier.
  ASSERT_EQ(build_probe_frame(token, out), kProbeSize);
  EXPECT_EQ(std::vector(out.begin(), out.begin() + 6),
            (std::vector<std::uint8_t>{'V', 'R', 'A', '1', 17, 0x77}));
  EXPECT_EQ(classify_relay_frame(std::span(out).first(kProbeSize))->type, RelayFrameType::Probe);
  EXPECT_EQ(build_probe_frame(token, std::span(out).first(kProbeSize - 1)), 0u);
  ASSERT_EQ(build_registered_frame(out), kRelayHeaderSize);
  EXPECT_EQ(classify_relay_frame(std::span(out).first(kRelayHeaderSize))->type, RelayFrameType::Registered);
  EXPECT_EQ(build_registered_frame(std::span(out).first(4)), 0u);
  ASSERT_EQ(build_deliver_frame(std::span(sealed).first(3), out), 8u);
  EXPECT_EQ(std::vector(out.begin(), out.begin() + 8),
            (std::vector<std::uint8_t>{'V', 'R', 'A', '1', 19, 0x5C, 0x5C, 0x5C}));
  EXPECT_EQ(build_deliver_frame({}, out), 0u);
  EXPECT_EQ(build_deliver_frame(sealed, std::span(out).first(kRelayHeaderSize + kMaxSealedSize - 1)), 0u);
}

TEST(RelayFrameReader, SplitsTheRelayIdFromTheRestOfAddressedFrames) {
  const RelayId id{9, 8, 7, 6, 5, 4, 3, 2};
  std::array<std::uint8_t, 64> out{};
  const std::vector<std::uint8_t> ticket{0xDE, 0xAD, 0xBE};
  const std::size_t n = build_register_frame(id, ticket, out);
  const auto split = split_addressed(*classify_relay_frame(std::span(out).first(n)));
  ASSERT_TRUE(split);
  EXPECT_EQ(split->id, id);
  EXPECT_EQ(std::vector(split->rest.begin(), split->rest.end()), ticket);

  const auto bare =
      split_addressed(*classify_relay_frame(std::span(out).first(build_register_frame(id, {}, out))));
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->rest.empty());

  ProbeToken token{};
  const std::size_t probe = build_probe_frame(token, out);
  EXPECT_FALSE(split_addressed(*classify_relay_frame(std::span(out).first(probe))));
  EXPECT_FALSE(split_addressed(RelayFrame{RelayFrameType::Forward, std::span(out).first(7)}));
}

TEST(HexText, DecodingTable) {
  using V = std::vector<std::uint8_t>;
  struct Case {
    std::string text;
    std::optional<V> bytes;
  } cases[] = {
      {"", V{}},
      {" \n ", V{}},
      {"00ff", V{0x00, 0xFF}},
      {"  0aFf\r\n", V{0x0A, 0xFF}},
      {"abc", std::nullopt},
      {"0g", std::nullopt},
      {"0x12", std::nullopt},
      {"12 34", std::nullopt},
      {"+1", std::nullopt},
      {std::string(512, 'a'), V(256, 0xAA)},
      {std::string(514, 'a'), std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decode_hex_text(c.text), c.bytes) << "text: " << c.text.substr(0, 20);
}

TEST(RelayIdText, ExactlyEightBytesInEitherCase) {
  const RelayId id{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  EXPECT_EQ(relay_id_to_text(id), "0123456789abcdef");
  EXPECT_EQ(relay_id_from_text("0123456789abcdef"), id);
  EXPECT_EQ(relay_id_from_text("0123456789ABCDEF\n"), id);
  EXPECT_EQ(relay_id_from_text("0123456789abcd"), std::nullopt);      // 7 bytes
  EXPECT_EQ(relay_id_from_text("0123456789abcdef00"), std::nullopt);  // 9 bytes
  EXPECT_EQ(relay_id_from_text("0123456789abcde"), std::nullopt);     // odd
}

}  // namespace
}  // namespace varnik::akis::wire
