/*
 * Tests the frames exchanged with a relay and the hex text of relay ids. A frame starts with the
 * four bytes VRA1 and a type byte; classification checks these and the payload length, and a split
 * function for the type then takes the payload apart. Most tests build a frame into a shared
 * buffer, classify the length the builder returned and split it, so each build replaces the frame
 * before it. Builders return 0 when they refuse, and the split functions return an empty optional,
 * also for a frame of another type.
 */
#include "akis/wire/relay_frame.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "akis/wire/relay_id.hpp"

namespace varnik::akis::wire {
namespace {

// The five listed bytes are the whole header, so the resize adds `payload` bytes of 0xAB after it
// and leaves the header alone.
std::vector<std::uint8_t> frame(std::uint8_t type, std::size_t payload) {
  std::vector<std::uint8_t> v{'V', 'R', 'A', '1', type};
  v.resize(kRelayHeaderSize + payload, 0xAB);
  return v;
}

TEST(ClassifyRelayFrame, TypeAndLengthTable) {
  // Row names that give a size mean the whole datagram, while the second argument of frame() is
  // the payload alone: "probe of 30" is 5 + 25. Types with a fixed size are tried one byte to
  // either side, the others at their limits. Types 1 to 5 go to the relay and 17 to 21 come from
  // it, with unknown types tried around both groups.
  struct Case {
    const char* name;
    std::vector<std::uint8_t> datagram;
    std::optional<RelayFrameType> type;
  } cases[] = {
      {"empty", {}, std::nullopt},
      {"magic only", {'V', 'R', 'A', '1'}, std::nullopt},
      {"sealed packet", {'V', 'R', 'C', '2', 19, 1, 2}, std::nullopt},
      {"newer relay version", {'V', 'R', 'A', '2', 19, 1, 2}, std::nullopt},
      {"unknown type", frame(6, 10), std::nullopt},
      {"unknown type between the families", frame(16, 610), std::nullopt},
      {"unknown type after the relay's", frame(22, 17), std::nullopt},
      {"probe", frame(17, 24), RelayFrameType::Probe},
      {"probe of 30", frame(17, 25), std::nullopt},
      {"probe of 28", frame(17, 23), std::nullopt},
      {"registered", frame(18, 24), RelayFrameType::Registered},
      {"registered, bare", frame(18, 0), std::nullopt},
      {"registered of 30", frame(18, 25), std::nullopt},
      {"deliver of 5", frame(19, 0), std::nullopt},
      {"deliver of 6", frame(19, 1), RelayFrameType::Deliver},
      {"register", frame(1, 16), RelayFrameType::Register},
      {"register without a whole nonce", frame(1, 15), std::nullopt},
      {"probe reply", frame(2, 40), RelayFrameType::ProbeReply},
      {"probe reply of 46", frame(2, 41), std::nullopt},
      {"probe reply of 44", frame(2, 39), std::nullopt},
      {"forward", frame(3, 9), RelayFrameType::Forward},
      {"forward without packet", frame(3, 8), std::nullopt},
      {"room put, leaving", frame(4, 40), RelayFrameType::RoomPut},
      {"room put without a whole room id", frame(4, 39), std::nullopt},
      {"room put with a card", frame(4, 40 + 40), RelayFrameType::RoomPut},
      {"room get", frame(5, kRoomGetSize - 5), RelayFrameType::RoomGet},
      {"room get unpadded", frame(5, 25), std::nullopt},
      {"room get one byte short", frame(5, kRoomGetSize - 6), std::nullopt},
      {"room get one byte long", frame(5, kRoomGetSize - 4), std::nullopt},
      {"room card, smallest", frame(20, 10 + 40), RelayFrameType::RoomCard},
      {"room card, largest", frame(20, 10 + 600), RelayFrameType::RoomCard},
      {"room card without a whole card", frame(20, 10 + 39), std::nullopt},
      {"room card over the largest", frame(20, 10 + 601), std::nullopt},
      {"room full", frame(21, 17), RelayFrameType::RoomFull},
      {"room full of 21", frame(21, 16), std::nullopt},
      {"room full of 23", frame(21, 18), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto f = classify_relay_frame(c.datagram);
    // Stops the test on a mismatch, because the lines below dereference both optionals once `f`
    // holds a frame.
    ASSERT_EQ(f.has_value(), c.type.has_value()) << c.name;
    if (!f) continue;
    EXPECT_EQ(f->type, *c.type) << c.name;
    // The payload is everything after the 5 header bytes, with no trailing bytes dropped.
    EXPECT_EQ(f->payload.size(), c.datagram.size() - kRelayHeaderSize) << c.name;
  }
}

TEST(RelayFrameBuilders, LayoutsAndShortBuffers) {
  const RelayId own{1, 2, 3, 4, 5, 6, 7, 8};
  const std::vector<std::uint8_t> ticket{0xDE, 0xAD};
  ProbeToken token{};
  token.fill(0x77);
  const RegisterNonce nonce{0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7};
  RoomCookie cookie{};
  cookie.fill(0xC0);
  // Sized for the largest forward frame and reused by every builder below; a check on `out`
  // therefore concerns the latest successful build.
  std::array<std::uint8_t, kMaxForwardSize> out{};

  // 5 header bytes, 8 of relay id, 8 of nonce and 2 of ticket make 23.
  ASSERT_EQ(build_register_frame(own, nonce, ticket, out), 23u);
  EXPECT_EQ(std::vector(out.begin(), out.begin() + 23),
            (std::vector<std::uint8_t>{'V', 'R',  'A',  '1',  1,    1,    2,    3,    4,    5,    6,   7,
                                       8,   0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xDE, 0xAD}));
  EXPECT_EQ(build_register_frame(own, nonce, {}, out), 21u);
  EXPECT_EQ(build_register_frame(own, nonce, ticket, std::span(out).first(22)), 0u);
  // This reads the frame without a ticket built two calls earlier, so the refused build in between
  // must leave those 21 bytes holding the same frame.
  const auto reg = split_register(*classify_relay_frame(std::span(out).first(21)));
  ASSERT_TRUE(reg);
  EXPECT_EQ(reg->sender, own);
  EXPECT_EQ(reg->nonce, nonce);
  EXPECT_TRUE(reg->ticket.empty());

  ASSERT_EQ(build_probe_reply_frame(own, token, nonce, out), kProbeReplySize);
  EXPECT_EQ(out[4], 2);
  // The token follows the 5 header bytes and the 8 of the id, filling offsets 13 to 36. Checking
  // 36 and 37 pins the border between token and nonce.
  EXPECT_EQ(out[36], 0x77);
  EXPECT_EQ(out[37], 0xB0);
  const auto reply = split_probe_reply(*classify_relay_frame(std::span(out).first(kProbeReplySize)));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->sender, own);
  EXPECT_EQ(reply->token, token);
  EXPECT_EQ(reply->nonce, nonce);

  // A packet of the largest sealed size makes the frame fill `out` to its last byte, so taking one
  // byte away must lead to a refusal.
  const std::vector<std::uint8_t> sealed(kMaxSealedSize, 0x5C);
  ASSERT_EQ(build_forward_frame(own, sealed, out), kMaxForwardSize);
  EXPECT_EQ(out[4], 3);
  EXPECT_EQ(out[13], 0x5C);
  EXPECT_EQ(build_forward_frame(own, sealed, std::span(out).first(kMaxForwardSize - 1)), 0u);
  EXPECT_EQ(build_probe_reply_frame(own, token, nonce, std::span(out).first(kProbeReplySize - 1)), 0u);

  // The relay's own frames, each read back by the classifier.
  ASSERT_EQ(build_probe_frame(token, out), kProbeSize);
  EXPECT_EQ(std::vector(out.begin(), out.begin() + 6),
            (std::vector<std::uint8_t>{'V', 'R', 'A', '1', 17, 0x77}));
  EXPECT_EQ(classify_relay_frame(std::span(out).first(kProbeSize))->type, RelayFrameType::Probe);
  EXPECT_EQ(build_probe_frame(token, std::span(out).first(kProbeSize - 1)), 0u);
  ASSERT_EQ(build_registered_frame(nonce, cookie, out), kRegisteredSize);
  // The first 14 bytes reach one byte into the cookie, which shows that the nonce comes first and
  // the cookie follows directly.
  EXPECT_EQ(std::vector(out.begin(), out.begin() + 14),
            (std::vector<std::uint8_t>{'V', 'R', 'A', '1', 18, 0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7,
                                       0xC0}));
  const auto registered = split_registered(*classify_relay_frame(std::span(out).first(kRegisteredSize)));
  ASSERT_TRUE(registered);
  EXPECT_EQ(registered->answers, nonce);
  EXPECT_EQ(registered->cookie, cookie);
  EXPECT_EQ(build_registered_frame(nonce, cookie, std::span(out).first(kRegisteredSize - 1)), 0u);
  // The 24 payload bytes would be long enough for a register frame's id and nonce, so it is the
  // type that must make this split refuse.
  EXPECT_FALSE(split_register(*classify_relay_frame(std::span(out).first(kRegisteredSize))));
  EXPECT_FALSE(split_probe_reply(*classify_relay_frame(std::span(out).first(kRegisteredSize))));
  ASSERT_EQ(build_deliver_frame(std::span(sealed).first(3), out), 8u);
  EXPECT_EQ(std::vector(out.begin(), out.begin() + 8),
            (std::vector<std::uint8_t>{'V', 'R', 'A', '1', 19, 0x5C, 0x5C, 0x5C}));
  // A deliver frame needs at least one packet byte, matching the classifier, which refuses one of
  // 5 bytes.
  EXPECT_EQ(build_deliver_frame({}, out), 0u);
  EXPECT_EQ(build_deliver_frame(sealed, std::span(out).first(kRelayHeaderSize + kMaxSealedSize - 1)), 0u);
}

TEST(RelayFrameReader, SplitsTheRelayIdFromTheRestOfAddressedFrames) {
  const RelayId id{9, 8, 7, 6, 5, 4, 3, 2};
  std::array<std::uint8_t, 64> out{};
  const std::vector<std::uint8_t> ticket{0xDE, 0xAD, 0xBE};
  const RegisterNonce nonce{1, 1, 1, 1, 1, 1, 1, 1};
  const std::size_t n = build_register_frame(id, nonce, ticket, out);
  const auto split = split_addressed(*classify_relay_frame(std::span(out).first(n)));
  ASSERT_TRUE(split);
  EXPECT_EQ(split->id, id);
  // Only the id is taken off the front; the nonce and the ticket, 8 + 3 = 11 bytes, stay together
  // in the rest.
  EXPECT_EQ(split->rest.size(), nonce.size() + ticket.size());

  const auto reg = split_register(*classify_relay_frame(std::span(out).first(n)));
  ASSERT_TRUE(reg);
  EXPECT_EQ(std::vector(reg->ticket.begin(), reg->ticket.end()), ticket);

  ProbeToken token{};
  const std::size_t probe = build_probe_frame(token, out);
  // The probe's 24 payload bytes could hold an id, but a probe comes from the relay and carries
  // none, so the type decides.
  EXPECT_FALSE(split_addressed(*classify_relay_frame(std::span(out).first(probe))));
  // Made by hand because the classifier would refuse a forward frame this short. The split must
  // check for itself that the 8 id bytes are there.
  EXPECT_FALSE(split_addressed(RelayFrame{RelayFrameType::Forward, std::span(out).first(7)}));
}

// The room frames: built, classified and split back; the sizes each builder and split refuses.
TEST(RoomFrames, BuiltClassifiedAndSplitBack) {
  const RelayId own{1, 2, 3, 4, 5, 6, 7, 8};
  RoomId room{};
  // Rising values make a shifted or reordered room id visible, which a constant fill would hide.
  for (std::size_t i = 0; i < room.size(); ++i)
    room[i] = static_cast<std::uint8_t>(0xA0 + i);
  RoomCookie cookie{};
  cookie.fill(0xC0);
  // The 8 spare bytes mean that a card of 601 is refused for its own size and not for lack of
  // space in the buffer.
  std::array<std::uint8_t, kMaxRoomPutSize + 8> out{};
  // Captures `out` by reference, so it classifies whatever the buffer holds at the time of the
  // call.
  const auto classified = [&](std::size_t n) { return classify_relay_frame(std::span(out).first(n)); };

  // A card is either absent, which is how a member leaves a room, or 40 to 600 bytes long; the
  // sizes sit on both sides of each limit.
  struct PutCase {
    std::size_t card;
    bool built;
  } puts[] = {{0, true}, {1, false}, {39, false}, {40, true}, {600, true}, {601, false}};
  for (const auto& c : puts) {
    const std::vector<std::uint8_t> card(c.card, 0x5C);
    const std::size_t n = build_room_put_frame(own, cookie, room, card, out);
    ASSERT_EQ(n, c.built ? kRoomPutHeaderSize + c.card : 0u) << "card of " << c.card;
    if (!c.built) continue;
    EXPECT_EQ(std::vector(out.begin(), out.begin() + 6),
              (std::vector<std::uint8_t>{'V', 'R', 'A', '1', 4, 1}));
    EXPECT_EQ(out[kRoomCookieOffset], 0xC0);
    EXPECT_EQ(out[kRoomIdOffset], 0xA0);
    const auto f = classified(n);
    ASSERT_TRUE(f);
    const auto put = split_room_put(*f);
    ASSERT_TRUE(put) << "card of " << c.card;
    EXPECT_EQ(put->sender, own);
    EXPECT_EQ(put->cookie, cookie);
    EXPECT_EQ(put->room, room);
    EXPECT_TRUE(std::equal(put->card.begin(), put->card.end(), card.begin(), card.end()));
    EXPECT_EQ(split_addressed(*f)->id, own);
    // `n` is the exact size needed for this card, so the buffer is one byte short even when there
    // is no card.
    EXPECT_EQ(build_room_put_frame(own, cookie, room, card, std::span(out).first(n - 1)), 0u);
  }
  // A ROOM_PUT as it may come from outside: the classifier takes any card size, the split does not.
  for (const std::size_t card : {1u, 39u, 601u, 700u}) {
    // Assembled by hand, since the builder refuses these card sizes. Code that receives frames
    // must therefore check the split's result even after a successful classification.
    std::vector<std::uint8_t> d{'V', 'R', 'A', '1', 4};
    d.resize(kRoomPutHeaderSize + card, 0x11);
    const auto f = classify_relay_frame(d);
    ASSERT_TRUE(f) << card;
    EXPECT_FALSE(split_room_put(*f)) << card;
  }

  // Without this fill, zeros already in the buffer could pass for padding; now the builder has to
  // write them itself.
  out.fill(0xEE);
  ASSERT_EQ(build_room_get_frame(own, cookie, room, 7, out), kRoomGetSize);
  EXPECT_EQ(out[4], 5);
  EXPECT_EQ(out[kRoomGetIndexOffset], 7);
  EXPECT_TRUE(std::all_of(out.begin() + kRoomGetIndexOffset + 1, out.begin() + kRoomGetSize,
                          [](std::uint8_t b) { return b == 0; }))
      << "the padding is zeros";
  const auto get = split_room_get(*classified(kRoomGetSize));
  ASSERT_TRUE(get);
  EXPECT_EQ(get->sender, own);
  EXPECT_EQ(get->cookie, cookie);
  EXPECT_EQ(get->room, room);
  EXPECT_EQ(get->index, 7);
  EXPECT_EQ(build_room_get_frame(own, cookie, room, 0, std::span(out).first(kRoomGetSize - 1)), 0u);

  const std::vector<std::uint8_t> largest(kMaxSealedCardSize, 0x3C);
  // Index 15 of 16 is the last one allowed, as the index counts from 0 and must stay below the
  // count.
  ASSERT_EQ(build_room_card_frame(15, 16, own, largest, out), kMaxRoomCardSize);
  EXPECT_LE(kMaxRoomCardSize, kRoomGetSize) << "an answer never larger than the request";
  const auto card = split_room_card(*classified(kMaxRoomCardSize));
  ASSERT_TRUE(card);
  EXPECT_EQ(card->index, 15);
  EXPECT_EQ(card->count, 16);
  EXPECT_EQ(card->id, own);
  EXPECT_TRUE(std::equal(card->card.begin(), card->card.end(), largest.begin(), largest.end()));
  // The id inside a card frame stands after the index and count and belongs to the card, so it
  // must not be taken for an addressed frame's leading id.
  EXPECT_EQ(split_addressed(*classified(kMaxRoomCardSize)), std::nullopt) << "a relay frame has no sender";
  EXPECT_EQ(build_room_card_frame(16, 16, own, largest, out), 0u) << "index at the count";
  // Unlike a ROOM_PUT, where no card has a meaning, a card frame has to carry one of 40 to 600
  // bytes.
  EXPECT_EQ(build_room_card_frame(0, 1, own, {}, out), 0u) << "no card";
  EXPECT_EQ(build_room_card_frame(0, 1, own, std::span(largest).first(39), out), 0u);
  EXPECT_EQ(build_room_card_frame(0, 1, own, std::span(largest).first(40), out), kRoomCardHeaderSize + 40);
  EXPECT_EQ(build_room_card_frame(0, 1, own, largest, std::span(out).first(kMaxRoomCardSize - 1)), 0u);
  // The buffer still holds the 40-byte card built as index 0 of 1, since the call after it was
  // refused. The builder would not make index 1 of 1, so the byte is changed in place; the
  // classifier looks at the length and still accepts it.
  out[kRoomCardIndexOffset] = 1;  // a card whose index is not below its count
  EXPECT_FALSE(split_room_card(*classified(kRoomCardHeaderSize + 40)));

  ASSERT_EQ(build_room_full_frame(room, RoomFullWhy::Rooms, out), kRoomFullSize);
  EXPECT_EQ(out[4], 21);
  const auto full = split_room_full(*classified(kRoomFullSize));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->room, room);
  EXPECT_EQ(full->why, RoomFullWhy::Rooms);
  EXPECT_EQ(build_room_full_frame(room, RoomFullWhy::Members, std::span(out).first(kRoomFullSize - 1)), 0u);
  // Changes only the reason byte, so the frame keeps its valid type and length and the refusal has
  // to come from the split.
  out[kRoomFullWhyOffset] = 3;
  EXPECT_FALSE(split_room_full(*classified(kRoomFullSize))) << "an unknown reason";

  // Each split takes its own type only.
  ASSERT_EQ(build_room_put_frame(own, cookie, room, {}, out), kRoomPutHeaderSize);
  // A put without a card has the bare 40 payload bytes: cookie, room and sender id, and nothing
  // more.
  const auto put = *classified(kRoomPutHeaderSize);
  EXPECT_FALSE(split_room_get(put));
  EXPECT_FALSE(split_room_card(put));
  EXPECT_FALSE(split_room_full(put));
  // The same payload was splittable as a RoomPut; relabelled as RoomGet it must be refused, which
  // shows that the type is checked as well as the length.
  EXPECT_FALSE(split_room_put(RelayFrame{RelayFrameType::RoomGet, put.payload}));
}

TEST(HexText, DecodingTable) {
  using V = std::vector<std::uint8_t>;
  // Empty or blank text decodes to no bytes, which is a success and differs from std::nullopt.
  // White space is dropped at the ends but refused in the middle. "0x12" and "+1" have an even
  // length, so it is their characters that are refused. The limit is 256 bytes: 512 digits pass
  // and 514 do not.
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
  // Only the first 20 characters are printed, to keep the long rows from flooding a failure
  // message.
  for (const auto& c : cases)
    EXPECT_EQ(decode_hex_text(c.text), c.bytes) << "text: " << c.text.substr(0, 20);
}

TEST(RelayIdText, ExactlyEightBytesInEitherCase) {
  // No two hex digits of this id are equal, so swapped halves of a byte or a reversed byte order
  // would change the text.
  const RelayId id{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  EXPECT_EQ(relay_id_to_text(id), "0123456789abcdef");
  EXPECT_EQ(relay_id_from_text("0123456789abcdef"), id);
  // Reading accepts upper case and a final newline, while writing gives lower case without one;
  // text read and written again may therefore differ from the input.
  EXPECT_EQ(relay_id_from_text("0123456789ABCDEF\n"), id);
  EXPECT_EQ(relay_id_from_text("0123456789abcd"), std::nullopt);      // 7 bytes
  EXPECT_EQ(relay_id_from_text("0123456789abcdef00"), std::nullopt);  // 9 bytes
  EXPECT_EQ(relay_id_from_text("0123456789abcde"), std::nullopt);     // odd
}

}  // namespace
}  // namespace varnik::akis::wire
