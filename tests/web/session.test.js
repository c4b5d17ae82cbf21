// The session: what goes into the public part (the host's project) and what stays secret, read
// back whole, with bad parts defaulted, and the strip a pasted code belongs to.
import assert from "node:assert/strict";
import { test } from "node:test";

import { encodeInvite } from "../../web/js/invite.js";
import { encodeRoomCode, makeRoom } from "../../web/js/room_code.js";
import { adoptParticipantId, emptyModel, modelFromSession, newParticipantId, peerForInvite, sessionFromModel, sessionMessage } from "../../web/js/session.js";

const KEY_A = Buffer.alloc(32, 1).toString("base64");
const KEY_B = Buffer.alloc(32, 2).toString("base64");

function inviteOf(aktarma, anahtar, extra = {}) {
  return { v: 1, ad: "Bora", anahtar, aktarma, public_ip: null, public_port: 0, local_ip: "192.168.1.5", port: 40000, ...extra };
}

function sampleModel() {
  const model = emptyModel(1_700_000_000_000);
  Object.assign(model, {
    name: "Ayşe",
    uye: "0123456789abcdef",
    language: "en",
    latencyMode: 2,
    sending: false,
    uncompressed: true,
    relay: { adres: "203.0.113.5:3478", bilet: "c0ffee" },
    masterDb: -4.5,
    limiter: false,
  });
  model.metronome.bpm = 97;
  model.peers.push({
    kimlik: "00000000000000aa",
    name: "Bora",
    uye: "fedcba9876543210",
    invite: inviteOf("00000000000000aa", KEY_A, { uye: "fedcba9876543210" }),
    gain: 0.5,
    pan: -0.25,
    mute: true,
    solo: false,
    via: { ip: "x" },
    cikis: 3, // the output bus the engine gave it, asked for again when it comes back
  });
  return model;
}

test("the public part has no ticket, code or key; the session reads back as it was", () => {
  const model = sampleModel();
  const session = sessionFromModel(model);
  const publicText = JSON.stringify(session.acik);
  for (const secret of ["c0ffee", KEY_A, encodeInvite(model.peers[0].invite)]) assert.ok(!publicText.includes(secret), secret);
  assert.equal(session.gizli.bilet, "c0ffee");
  assert.equal(session.gizli.davetler["00000000000000aa"], encodeInvite(model.peers[0].invite));

  const { model: back, needCodes } = modelFromSession(JSON.parse(JSON.stringify(session)));
  assert.deepEqual(needCodes, []);
  const { via, ...peer } = model.peers[0];
  assert.equal(via.ip, "x");
  assert.deepEqual(back.peers, [{ ...peer, via: null }]);
  for (const key of ["name", "uye", "language", "latencyMode", "sending", "uncompressed", "relay", "metronome", "masterDb", "limiter"]) assert.deepEqual(back[key], model[key], key);
  assert.equal(session.acik.sikistirmasiz, true, "the uncompressed mode is kept in the project's part");
  assert.deepEqual([session.acik.ana_seviye, session.acik.sinirlayici], [-4.5, false], "kept in the project's part");
  assert.ok(sessionMessage(model).startsWith('{"type":"oturum","oturum":{"acik":'));
});

test("a session read back with parts missing or broken takes the defaults, and peers without codes are named", () => {
  const defaults = emptyModel(0);
  const cases = [
    [null, {}],
    [{ acik: "x", gizli: [] }, {}],
    [{ acik: { ad: 5, uye: "XYZ", dil: "de", gecikme_kipi: 7, gonder: "no", metronom: { bpm: 999, olcu: 2.5, ses: -1 }, ana_seviye: 13, sinirlayici: "off" }, gizli: {} }, {}],
    [{ acik: { ana_seviye: null, sinirlayici: 0, sikistirmasiz: "yes" }, gizli: {} }, {}],
    [{ acik: { sikistirmasiz: true }, gizli: {} }, { uncompressed: true }],
    [{ acik: { ana_seviye: -60, sinirlayici: false }, gizli: {} }, { masterDb: -60, limiter: false }],
    [{ acik: { ad: "Cem", dil: "tr", gecikme_kipi: 1, metronom: { bpm: 60, olcu: 3 } }, gizli: { bilet: "ab" } },
      { name: "Cem", language: "tr", latencyMode: 1, bpm: 60, olcu: 3, bilet: "ab" }],
  ];
  for (const [session, expected] of cases) {
    const { model } = modelFromSession(session, 0);
    assert.equal(model.name, expected.name ?? defaults.name, JSON.stringify(session));
    assert.equal(model.uye, null);
    assert.equal(model.language, expected.language ?? null);
    assert.equal(model.latencyMode, expected.latencyMode ?? 0);
    assert.equal(model.sending, true);
    assert.equal(model.uncompressed, expected.uncompressed ?? false, "the uncompressed mode off unless the session turned it on");
    assert.equal(model.metronome.bpm, expected.bpm ?? 120);
    assert.equal(model.metronome.olcu, expected.olcu ?? 4);
    assert.equal(model.metronome.ses, 0.8);
    assert.equal(model.relay.bilet, expected.bilet ?? "");
    assert.equal(model.masterDb, expected.masterDb ?? 0, "the peers at 0 dB unless the session says otherwise");
    assert.equal(model.limiter, expected.limiter ?? true, "the limiter on unless the session turned it off");
  }

  // Another computer: the public part names the peers, their codes are not there (or are another's).
  const session = sessionFromModel(sampleModel());
  session.acik.esler.push({ kimlik: "00000000000000bb", ad: "Deniz", gain: 9 });
  session.gizli = { davetler: { "00000000000000bb": encodeInvite(inviteOf("00000000000000cc", KEY_B)) } };
  const { model, needCodes } = modelFromSession(session);
  assert.deepEqual(model.peers, []);
  assert.deepEqual(needCodes, ["Bora", "Deniz"]);
});

test("a code from the same participant replaces its strip; others go by relay id or key", () => {
  const peers = sampleModel().peers;
  const cases = [
    // [code, found, rejoined, refused]
    [inviteOf("00000000000000dd", KEY_A, { uye: "fedcba9876543210" }), true, true, false], // restarted
    [inviteOf("00000000000000aa", KEY_A, { uye: "fedcba9876543210" }), true, false, false],
    // The strip's participant id with another key: someone claiming it.
    [inviteOf("00000000000000dd", KEY_B, { uye: "fedcba9876543210" }), false, false, true],
    [inviteOf("00000000000000aa", KEY_B), true, false, false],
    [inviteOf("00000000000000dd", KEY_A), true, false, false],
    [inviteOf("00000000000000dd", KEY_B, { uye: "1111111111111111" }), false, false, false],
  ];
  for (const [theirs, found, rejoined, refused] of cases) {
    const match = peerForInvite(peers, theirs);
    assert.equal(match.peer !== null, found, JSON.stringify(theirs));
    assert.equal(match.rejoined, rejoined, JSON.stringify(theirs));
    assert.equal(match.refused, refused, JSON.stringify(theirs));
  }
  const model = sampleModel();
  assert.equal(adoptParticipantId(model, { uye: "00112233aabbccdd" }), true);
  assert.equal(model.uye, "00112233aabbccdd");
  assert.equal(adoptParticipantId(model, { uye: "00112233aabbccdd" }), false);
  for (const hello of [null, { uye: null }, { uye: "XYZ" }]) assert.equal(adoptParticipantId(model, hello), false);
  assert.equal(model.uye, "00112233aabbccdd");
  assert.match(newParticipantId((bytes) => bytes.fill(171)), /^(ab){8}$/);
});

test("a room's code and its members' cards stay secret, and the members come back only with the room", () => {
  const model = sampleModel();
  model.room = makeRoom("127.0.0.1:4380", "c0ffee", "Grup", (bytes) => bytes.fill(5));
  const card = inviteOf("00000000000000ee", KEY_B, { ad: "Ece", uye: "1111111111111111" });
  model.peers.push({ ...model.peers[0], kimlik: card.aktarma, name: "Ece", uye: card.uye, invite: card, gain: 0.25, oda: true });
  const session = sessionFromModel(model);
  const publicText = JSON.stringify(session.acik);
  for (const secret of [model.room.oda, encodeRoomCode(model.room), KEY_B, encodeInvite(card)]) assert.ok(!publicText.includes(secret), secret);
  assert.equal(session.gizli.oda, encodeRoomCode(model.room));

  const back = modelFromSession(JSON.parse(JSON.stringify(session)));
  assert.deepEqual(back.model.room, model.room);
  assert.deepEqual(back.model.peers.map((peer) => [peer.kimlik, peer.oda === true, peer.gain]), [["00000000000000aa", false, 0.5], [card.aktarma, true, 0.25]]);
  assert.deepEqual([back.needCodes, back.needRoom], [[], false]);

  // Without the room's code (another computer) the members cannot come back and nobody is asked
  // for their invite codes; the room's code is asked for. A member without a card waits for the room.
  const cases = [
    ["no secrets", {}, { needCodes: ["Bora"], needRoom: true, peers: [] }],
    ["a broken room code", { ...session.gizli, oda: "x" }, { needCodes: [], needRoom: true, peers: ["00000000000000aa"] }],
    ["the room, no card", { ...session.gizli, davetler: { "00000000000000aa": session.gizli.davetler["00000000000000aa"] } },
      { needCodes: [], needRoom: false, peers: ["00000000000000aa"] }],
  ];
  for (const [name, gizli, expected] of cases) {
    const restored = modelFromSession({ acik: session.acik, gizli });
    assert.deepEqual(restored.needCodes, expected.needCodes, name);
    assert.equal(restored.needRoom, expected.needRoom, name);
    assert.deepEqual(restored.model.peers.map((peer) => peer.kimlik), expected.peers, name);
  }
});
