// Room codes: made, written and read back, found in chat text, and told apart from invite codes.
import assert from "node:assert/strict";
import { test } from "node:test";

import { decodeInvite, encodeJsonCode, InviteError } from "../../web/js/invite.js";
import { decodeRoomCode, encodeRoomCode, MAX_ROOM_NAME_BYTES, makeRoom } from "../../web/js/room_code.js";

const fill = (value) => (bytes) => bytes.fill(value);

test("a room made here reads back, also from a chat message, and is no invite code", () => {
  const room = makeRoom("203.0.113.5:3478", "C0FFEE", "Band <b>", fill(7));
  assert.equal(room.bilet, "c0ffee");
  assert.equal(room.oda.length, 43);
  const code = encodeRoomCode(room);
  assert.deepEqual(decodeRoomCode(code), { ok: true, room });
  assert.deepEqual(decodeRoomCode(`Our room: "${code}". See you!`), { ok: true, room });
  assert.equal(decodeInvite(code).ok, false);
  assert.equal(makeRoom("relay.example:3478", "c0ffee", "", fill(1)), null);
  assert.equal(makeRoom("203.0.113.5:3478", "", "", fill(1)), null);
});

test("room codes with broken fields are refused", () => {
  const good = { v: 1, aktarici: "203.0.113.5:3478", bilet: "c0ffee", oda: makeRoom("1.2.3.4:5", "aa", "", fill(9)).oda };
  const cases = [
    [{ ...good, v: 2 }, InviteError.newer],
    [{ ...good, aktarici: "[::1]:3478" }, InviteError.fields],
    [{ ...good, bilet: "abc" }, InviteError.fields],
    [{ ...good, bilet: "" }, InviteError.fields],
    [{ ...good, oda: good.oda.slice(1) }, InviteError.fields],
    [{ ...good, oda: `${good.oda.slice(0, 42)}B` }, InviteError.fields], // trailing bits set
    [{ ...good, ad: 5 }, InviteError.fields],
  ];
  for (const [value, error] of cases) assert.deepEqual(decodeRoomCode(encodeJsonCode(value)), { ok: false, error }, JSON.stringify(value));
  assert.equal(decodeRoomCode(encodeJsonCode(good)).ok, true);
});

test("a room's name is cut to 40 characters and 64 bytes of UTF-8, never inside a character", () => {
  const cases = [
    ["a short name", "Gece Grubu", "Gece Grubu"],
    ["control characters", "Grup\u0000\n1", "Grup  1"],
    ["64 ASCII characters", "a".repeat(64), "a".repeat(40)],
    ["40 two-byte letters", "ş".repeat(40), "ş".repeat(32)],
    ["four-byte characters", "🎸".repeat(20), "🎸".repeat(16)],
    ["a pair at the 40th place", `${"a".repeat(39)}🎸`, "a".repeat(39)],
  ];
  for (const [name, given, shown] of cases) {
    const room = makeRoom("203.0.113.5:3478", "c0ffee", given, fill(3));
    assert.equal(room.ad, shown, name);
    assert.ok(new TextEncoder().encode(room.ad).length <= MAX_ROOM_NAME_BYTES, name);
    assert.equal(decodeRoomCode(encodeJsonCode({ ...room, ad: given })).room.ad, shown, `${name}, read from a code`);
  }
});
