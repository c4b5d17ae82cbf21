// A room's roster and the page's peers: own and stale cards left out, restarted members kept on
// their strips (and their old incarnations never taken back), members who went taken out and their
// mix remembered, invite peers untouched, the peer limit, and the room's beat grid.
import assert from "node:assert/strict";
import { test } from "node:test";

import { MAX_PEERS } from "../../web/js/protocol.js";
import { applyRoster, REMEMBERED_MIXES, rosterCards, rosterChanged, roomMetronome } from "../../web/js/room.js";

const hex16 = (n) => n.toString(16).padStart(16, "0");
const keyOf = (n) => {
  const key = Buffer.alloc(32);
  key.writeUInt32LE(n);
  return key.toString("base64");
};

// A card of participant `who` in incarnation `run` (a restart makes a new key and relay id).
function card(who, run = 1, extra = {}) {
  return {
    v: 1, ad: `P${who}`, anahtar: keyOf(who * 16 + run), aktarma: hex16(who * 256 + run), public_ip: null, public_port: 0,
    local_ip: "192.168.1.5", port: 40000 + who, tel: 2, uye: hex16(who), zaman: 1000 * run, ...extra,
  };
}

function member(who, run = 1, mix = {}) {
  const c = card(who, run);
  return { kimlik: c.aktarma, name: c.ad, uye: c.uye, invite: c, gain: 1, pan: 0, mute: false, solo: false, via: null, oda: true, ...mix };
}

function invitePeer(who) {
  const c = card(who);
  return { kimlik: c.aktarma, name: c.ad, uye: c.uye, invite: c, gain: 1, pan: 0, mute: false, solo: false, via: null };
}

test("the roster leaves out this participant's cards, old or not, and keeps each member's newest", () => {
  const self = { uye: hex16(1), aktarma: card(1, 2).aktarma, anahtar: card(1, 2).anahtar };
  const cases = [
    ["an earlier incarnation of this instance", [card(1, 1)], []],
    ["this instance's relay id under another participant id", [card(9, 1, { aktarma: self.aktarma })], []],
    ["this instance's key under another participant id", [card(9, 1, { anahtar: self.anahtar })], []],
    ["a restarted member's old card lingering", [card(2, 1), card(2, 2)], [card(2, 2)]],
    ["the old card listed after the new", [card(2, 2), card(2, 1)], [card(2, 2)]],
    ["two participants claiming one key", [card(3, 1), card(4, 2, { anahtar: card(3, 1).anahtar })], [card(4, 2, { anahtar: card(3, 1).anahtar })]],
    ["two members", [card(2), card(3)], [card(2), card(3)]],
  ];
  for (const [name, cards, expected] of cases) {
    assert.deepEqual(rosterCards(cards, self, new Set()).map((c) => c.aktarma).sort(), expected.map((c) => c.aktarma).sort(), name);
  }
});

test("a roster adds, moves restarted members with their mix, removes who went and leaves invite peers alone", () => {
  const restarted = member(2, 1, { gain: 0.5, mute: true });
  const leaving = member(3, 1, { pan: -0.5, solo: true });
  const steady = member(4);
  const duet = invitePeer(5);
  const remembered = new Map();
  const retired = new Set();
  const peers = [duet, restarted, leaving, steady];

  const cards = [card(2, 2), card(4, 1, { zaman: 9999 }), card(6), card(5, 2)];
  const result = applyRoster(peers, cards, remembered, retired);
  assert.ok(rosterChanged(result));
  assert.deepEqual(result.rejoined, [{ peer: restarted, old: card(2, 1).aktarma }]);
  assert.equal(restarted.kimlik, card(2, 2).aktarma, "the same strip, moved to the new relay id");
  assert.equal(restarted.invite.anahtar, card(2, 2).anahtar);
  assert.deepEqual([restarted.gain, restarted.mute], [0.5, true]);
  assert.deepEqual(result.updated, [], "a card only remade later is no change");
  assert.deepEqual(result.removed, [leaving]);
  assert.deepEqual(result.added.map((p) => [p.kimlik, p.oda, p.gain]), [[card(6).aktarma, true, 1]]);
  assert.deepEqual(result.peers, [duet, restarted, steady, ...result.added]);
  assert.equal(duet.kimlik, card(5).aktarma, "an invite peer's card is left out, its strip as it was");
  assert.deepEqual(remembered.get(leaving.uye), { gain: 1, pan: -0.5, mute: false, solo: true });

  // The member who left comes back: its mix with it; a new address is an update.
  const again = applyRoster(result.peers, [card(2, 2, { port: 41000 }), card(4), card(6), card(3, 2)], remembered, retired);
  assert.deepEqual(again.updated, [restarted]);
  assert.deepEqual(again.added.map((p) => [p.uye, p.pan, p.solo]), [[leaving.uye, -0.5, true]]);
  assert.equal(remembered.has(leaving.uye), false);
  assert.equal(rosterChanged(applyRoster(again.peers, [card(2, 2, { port: 41000 }), card(4), card(6), card(3, 2)], remembered, retired)), false);

  // The restarted member leaves while its old card has not lapsed yet: the old one is no member.
  const self = { uye: hex16(1), aktarma: hex16(1), anahtar: keyOf(1) };
  const gone = applyRoster(again.peers, rosterCards([card(2, 1), card(4), card(6), card(3, 2)], self, retired), remembered, retired);
  assert.deepEqual(gone.removed, [restarted]);
  assert.deepEqual(gone.added, []);

  // An empty roster (the room left): every member goes, the invite peer stays.
  const left = applyRoster(gone.peers, [], remembered, retired);
  assert.deepEqual(left.peers, [duet]);
  assert.equal(remembered.size, 4);
});

test("members beyond the peer limit wait, and remembered mixes are bounded", () => {
  const peers = Array.from({ length: MAX_PEERS - 2 }, (_, i) => invitePeer(100 + i));
  const cards = [card(2), card(3), card(4)];
  const result = applyRoster(peers, cards, new Map(), new Set());
  assert.equal(result.peers.length, MAX_PEERS);
  assert.deepEqual(result.full.map((c) => c.uye), [card(4).uye]);
  // A member going makes room for the one left out.
  const next = applyRoster(result.peers, [card(3), card(4)], new Map(), new Set());
  assert.deepEqual([next.removed.length, next.added.length, next.full.length], [1, 1, 0]);

  const remembered = new Map();
  for (let i = 0; i < REMEMBERED_MIXES + 5; i++) applyRoster([member(200 + i)], [], remembered, new Set());
  assert.equal(remembered.size, REMEMBERED_MIXES);
  assert.equal(remembered.has(hex16(200)), false, "the oldest goes first");
  assert.equal(remembered.has(hex16(200 + REMEMBERED_MIXES + 4)), true);
});

test("the room plays to its newest beat grid", () => {
  const grid = (degisim, baslangic = 1000, bpm = 120) => ({ bpm, olcu: 4, baslangic, degisim });
  const mine = grid(500);
  const cases = [
    ["a newer change in the room", [card(2, 1, { metronom: grid(400) }), card(3, 1, { metronom: grid(900, 1000, 90) })], card(3).uye],
    ["the newest of several", [card(2, 1, { metronom: grid(950) }), card(3, 1, { metronom: grid(900) })], card(2).uye],
    ["this participant's own is the newest", [card(2, 1, { metronom: grid(400) })], null],
    ["the same grid", [card(2, 1, { metronom: grid(500) })], null],
    ["cards without a metronome", [card(2)], null],
    // A member who took the change up carries the same grid on a newer card.
    ["the one who made it, listed after one who took it up", [card(4, 2, { metronom: grid(900) }), card(3, 1, { metronom: grid(900) })], card(3).uye],
    ["the one who made it, listed first", [card(3, 1, { metronom: grid(900) }), card(4, 2, { metronom: grid(900) })], card(3).uye],
  ];
  for (const [name, cards, winner] of cases) assert.equal(roomMetronome(mine, cards)?.uye ?? null, winner, name);
});
