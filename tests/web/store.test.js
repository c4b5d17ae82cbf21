// The page's store, fed events as the controller would (messages from the instance, what the user
// does, timers firing) and read by the effects it gives back and the state it keeps.
import assert from "node:assert/strict";
import { test } from "node:test";

import { encodeInvite } from "../../web/js/invite.js";
import { encodeRoomCode } from "../../web/js/room_code.js";
import {
  CLIP_HOLD_MS, EVENTS_KEPT, GONE_AFTER_FAILURES, OUTPUT_GAP_MS, RELAY_LATE_MS, SESSION_GAP_MS, Store, UNDO_MS, ardourHintShown, memberCount, relayStanding,
  roomStanding, stripEntries,
} from "../../web/js/store.js";

const KEY_OWN = Buffer.alloc(32, 7).toString("base64");
const KEY_A = Buffer.alloc(32, 1).toString("base64");
const KEY_B = Buffer.alloc(32, 2).toString("base64");
const HELLO = { type: "local_udp_info", port: 40100, anahtar: KEY_OWN, aktarma: "00000000000000ff", local_ip: "192.168.1.9", public_ip: null, public_port: 0 };

function codeOf(aktarma, anahtar, extra = {}) {
  return encodeInvite({ v: 1, ad: "Bora", anahtar, aktarma, public_ip: null, public_port: 0, local_ip: "192.168.1.5", port: 40000, ...extra });
}

// A store with a clock of its own; `step` dispatches and gives the effects.
function makeStore(config = {}) {
  const clock = { now: 1000 };
  const store = new Store({ address: "127.0.0.1:7845", random: (bytes) => bytes.fill(0xab), now: () => clock.now, wall: () => 1_700_000_000_000, ...config });
  const step = (event) => store.dispatch(event).effects;
  return { store, clock, step };
}

// Connected, greeted, and given the instance's `session` (null: it has none yet).
function connected(session = null, config = {}) {
  const fixture = makeStore(config);
  fixture.step({ type: "open" });
  fixture.step({ type: "message", data: JSON.stringify(HELLO) });
  fixture.sessionEffects = fixture.step({ type: "message", data: JSON.stringify({ type: "oturum", oturum: session }) });
  return fixture;
}

const sent = (effects) => effects.filter((e) => e.type === "send").map((e) => (typeof e.message === "string" ? JSON.parse(e.message) : e.message));
const sentTypes = (effects) => sent(effects).map((m) => m.type);
const timers = (effects) => effects.filter((e) => e.type === "timer");

// Runs the timer effect named `name` among `effects`, as if it had fired.
function fire(step, effects, name) {
  const timer = timers(effects).find((e) => e.name === name);
  assert.ok(timer, `no ${name} timer in ${JSON.stringify(effects)}`);
  return step({ type: "timer", name, key: timer.key, id: timer.id });
}

test("the session is restored, steers the engine once per connection, and is saved only when what it keeps changed", () => {
  const session = { acik: { ad: "Ayşe", uye: "0123456789abcdef", gonder: false, metronom: { bpm: 97 } }, gizli: {} };
  const { store, step, sessionEffects } = connected(session);
  assert.deepEqual(sentTypes(sessionEffects), ["gonder", "set_latency_mode", "sikistirmasiz", "metronom", "ana_seviye", "sinirlayici"]);
  assert.equal(sent(sessionEffects)[0].acik, false);
  assert.equal(store.state.model.name, "Ayşe");
  assert.deepEqual(timers(sessionEffects), [], "a restored session is not sent back");

  // Status and levels change nothing kept; a name does, and goes once however often it is typed.
  assert.deepEqual(timers(step({ type: "message", data: JSON.stringify({ type: "udp_durum", esler: [] }) })), []);
  const typed = step({ type: "name", value: "Ayş" });
  assert.equal(timers(typed).filter((t) => t.name === "session").length, 1);
  assert.equal(timers(step({ type: "name", value: "Ayşen" })).filter((t) => t.name === "session").length, 0);
  const saved = sent(fire(step, typed, "session"));
  assert.equal(saved.length, 1);
  assert.equal(saved[0].type, "oturum");
  assert.equal(saved[0].oturum.acik.ad, "Ayşen");
  assert.equal(timers(typed).find((t) => t.name === "session").ms, SESSION_GAP_MS);

  // A later session (another page of the instance) is shown, not echoed nor steering again.
  const later = step({ type: "message", data: JSON.stringify({ type: "oturum", oturum: { acik: { ...session.acik, ad: "Cem" }, gizli: {} } }) });
  assert.deepEqual(sent(later), []);
  assert.equal(store.state.model.name, "Cem");
});

test("before the instance's session arrives, nothing the page holds overwrites it; without one, the page's own is saved", () => {
  const { store, step } = makeStore();
  step({ type: "open" });
  assert.deepEqual(timers(step({ type: "name", value: "Erken" })).filter((t) => t.name === "session"), []);
  const first = step({ type: "message", data: JSON.stringify({ type: "oturum", oturum: null }) });
  assert.match(store.state.model.uye, /^[0-9a-f]{16}$/);
  const saved = sent(fire(step, first, "session"));
  assert.equal(saved.at(-1).oturum.acik.uye, store.state.model.uye);
});

test("a pasted code adds a peer, or is refused with the reason", () => {
  const own = codeOf(HELLO.aktarma, KEY_OWN);
  const cases = [
    { what: "not a code", text: "merhaba", error: "error.format" },
    { what: "this instance's own code", text: own, error: "error.own" },
    { what: "a peer's code", text: codeOf("00000000000000aa", KEY_A), error: "", peers: 1, notice: "notice.added" },
  ];
  for (const { what, text, error, peers = 0, notice } of cases) {
    const { store, step } = connected();
    const effects = step({ type: "addCode", text });
    assert.equal(store.state.codeError, error, what);
    assert.equal(store.state.model.peers.length, peers, what);
    if (!notice) continue;
    assert.equal(store.state.notice.key, notice, what);
    assert.deepEqual(sentTypes(effects).slice(0, 2), ["peers", "set_peer_output"], what);
    assert.ok(effects.some((e) => e.type === "clearField" && e.field === "addCode"), what);
  }
  // Unreachable: nothing is added and the field says why.
  const { store, step } = makeStore();
  step({ type: "addCode", text: codeOf("00000000000000aa", KEY_A) });
  assert.equal(store.state.codeError, "error.unreachable");
});

test("leaving everyone can be undone until its timer fires", () => {
  for (const undoFirst of [true, false]) {
    const { store, step } = connected();
    step({ type: "addCode", text: codeOf("00000000000000aa", KEY_A) });
    step({ type: "addCode", text: codeOf("00000000000000bb", KEY_B, { ad: "Cem" }) });
    const left = step({ type: "leaveAll" });
    assert.deepEqual(sent(left)[0], { type: "disconnect_peer" });
    assert.equal(store.state.model.peers.length, 0);
    assert.equal(timers(left).find((t) => t.name === "undo").ms, UNDO_MS);
    if (!undoFirst) fire(step, left, "undo");
    const undone = step({ type: "undo" });
    assert.equal(store.state.model.peers.length, undoFirst ? 2 : 0);
    assert.equal(sentTypes(undone).includes("peers"), undoFirst);
    assert.equal(store.state.undo, null);
  }
});

test("a slider's gain goes out at most every OUTPUT_GAP_MS, the newest value when it goes; mute and solo send gain 0", () => {
  const { clock, step } = connected();
  step({ type: "addCode", text: codeOf("00000000000000aa", KEY_A) });
  clock.now += 1000;
  const outputs = (effects) => sent(effects).filter((m) => m.type === "set_peer_output").map((m) => m.gain);
  assert.deepEqual(outputs(step({ type: "peerOutput", kimlik: "00000000000000aa", key: "gain", value: 0.5 })), [0.5]);
  const held = step({ type: "peerOutput", kimlik: "00000000000000aa", key: "gain", value: 0.4 });
  assert.deepEqual(outputs(held), []);
  assert.ok(timers(held)[0].ms <= OUTPUT_GAP_MS);
  step({ type: "peerOutput", kimlik: "00000000000000aa", key: "gain", value: 0.3 });
  clock.now += OUTPUT_GAP_MS;
  assert.deepEqual(outputs(fire(step, held, "output")), [0.3]);
  clock.now += OUTPUT_GAP_MS;
  assert.deepEqual(outputs(step({ type: "peerOutput", kimlik: "00000000000000aa", key: "mute", value: true })), [0]);
});

test("a tab whose instance keeps refusing gives up after a few tries; the editor's page keeps trying", () => {
  for (const canReopen of [false, true]) {
    const { store, step } = makeStore({ canReopen });
    const waits = [];
    for (let i = 0; i < GONE_AFTER_FAILURES; i += 1) waits.push(step({ type: "closed" }).find((e) => e.type === "connectLater").ms);
    assert.deepEqual(waits, [500, 1000, 2000, 4000]);
    assert.equal(store.state.connection.name, canReopen ? "closed" : "gone");
  }
});

test("the strips list the page's peers, then those the engine reports that the page did not add", () => {
  const { store, step, clock } = connected();
  step({ type: "addCode", text: codeOf("00000000000000aa", KEY_A) });
  const status = { type: "udp_durum", esler: [{ kimlik: "00000000000000aa", tepe: 0.5 }, { kimlik: "00000000000000cc", tepe: 0.1 }] };
  step({ type: "message", data: JSON.stringify(status) });
  const entries = stripEntries(store.state, clock.now);
  assert.deepEqual(entries.map((e) => [e.kimlik, e.listed]), [["00000000000000aa", true], ["00000000000000cc", false]]);
});

const ROOM = { v: 1, aktarici: "127.0.0.1:4380", bilet: "c0ffee", oda: "A".repeat(43), ad: "Grup" };
// A session in ROOM, as one saved after joining it.
const inRoom = () => ({ acik: { aktarici: { adres: ROOM.aktarici } }, gizli: { oda: encodeRoomCode(ROOM), bilet: ROOM.bilet } });
const status = (karisim, esler = []) => ({ type: "message", data: JSON.stringify({ type: "udp_durum", esler, karisim }) });

test("the clip light holds for a few seconds after the last status that says the mix clipped", () => {
  const { store, step } = connected();
  const first = step(status({ tepe: 1.3, azaltma_db: 2, kirpti: true }));
  assert.equal(store.state.clipLit, true);
  assert.equal(timers(first).find((t) => t.name === "clip").ms, CLIP_HOLD_MS);
  // Clipped again: the light's time starts again, and the first timer no longer puts it out.
  const again = step(status({ tepe: 1.1, azaltma_db: 1, kirpti: true }));
  step(status({ tepe: 0.5, azaltma_db: 0, kirpti: false }));
  fire(step, first, "clip");
  assert.equal(store.state.clipLit, true, "put out by a timer that no longer counts");
  fire(step, again, "clip");
  assert.equal(store.state.clipLit, false);
  // An instance that does not tell the mix never lights it.
  step(status(undefined));
  assert.equal(store.state.clipLit, false);
});

test("the master level and the limiter reach the engine, are kept in the session and sent again on a new connection", () => {
  const { clock, step, sessionEffects } = connected();
  clock.now += 1000;
  const levels = (effects) => sent(effects).filter((m) => m.type === "ana_seviye").map((m) => m.db);
  const first = step({ type: "masterLevel", db: -3 });
  assert.deepEqual(levels(first), [-3]);
  const held = step({ type: "masterLevel", db: -4 });
  assert.deepEqual(levels(held), [], "at most every OUTPUT_GAP_MS");
  step({ type: "masterLevel", db: 40 });
  clock.now += OUTPUT_GAP_MS;
  assert.deepEqual(levels(fire(step, held, "master")), [12], "the newest, within its range");
  assert.deepEqual(sent(step({ type: "limiter", on: false })), [{ type: "sinirlayici", acik: false }]);
  const saved = sent(fire(step, sessionEffects, "session"))[0].oturum.acik;
  assert.deepEqual([saved.ana_seviye, saved.sinirlayici], [12, false]);

  const again = connected({ acik: saved, gizli: {} });
  const restored = sent(again.sessionEffects);
  assert.deepEqual(restored.filter((m) => m.type === "ana_seviye" || m.type === "sinirlayici"), [
    { type: "ana_seviye", db: 12 },
    { type: "sinirlayici", acik: false },
  ]);
  assert.deepEqual([again.store.state.model.masterDb, again.store.state.model.limiter], [12, false]);
});

test("a strip's latency figure follows the estimate smoothly, and starts again once the peer was not heard", () => {
  const { store, step } = connected();
  const row = (rtt_ms, gecikme_ms, extra = {}) => ({ kimlik: "00000000000000aa", alinan: 100, rtt_ms, gecikme_ms, sessizlik_ms: 0, ...extra });
  const latency = () => store.state.latency.get("00000000000000aa") ?? null;
  const cases = [
    ["the first estimate as it is", row(4, 10.5), 2 + 10.5 + 7.5],
    ["a jump moves the figure a quarter of the way", row(4, 18.5), 20 + 0.25 * 8],
    ["no round trip yet: unknown", row(0, 10), null],
    ["heard again: from the new estimate", row(6, 9), 3 + 9 + 7.5],
    ["silent: unknown", row(6, 9, { sessizlik_ms: 5000 }), null],
  ];
  for (const [what, esler, expected] of cases) {
    step(status(undefined, [esler]));
    assert.equal(latency(), expected, what);
  }
});

test("a peer's host block goes with it to the engine", () => {
  const { step } = connected();
  const peers = sent(step({ type: "addCode", text: codeOf("00000000000000aa", KEY_A, { blok_us: 5333 }) })).find((m) => m.type === "peers");
  assert.equal(peers.esler[0].blok_us, 5333);
  const plain = sent(step({ type: "addCode", text: codeOf("00000000000000bb", KEY_B) })).find((m) => m.type === "peers");
  assert.equal("blok_us" in plain.esler[1], false);
});

test("the room is said to be joined only once its relay confirmed this participant; the relay line stops saying registered soon after it went", () => {
  const relay = (fields) => ({ type: "message", data: JSON.stringify({ type: "aktarici_durum", ...fields }) });
  const cases = [
    ["nothing told yet", null, "set", "joining"],
    ["registering", { durum: "kayit_bekliyor", son_kayit_ms: null, ayarlanali_ms: 2000 }, "kayit_bekliyor", "joining"],
    ["registered", { durum: "kayitli", son_kayit_ms: 1200, ayarlanali_ms: 9000 }, "kayitli", "in"],
    ["registered, one confirmation late at most", { durum: "kayitli", son_kayit_ms: RELAY_LATE_MS, ayarlanali_ms: 9000 }, "kayitli", "in"],
    ["registered, but the confirmations stopped", { durum: "kayitli", son_kayit_ms: RELAY_LATE_MS + 1, ayarlanali_ms: 30000 }, "gecikti", "noRelay"],
    ["a ticket the relay refuses: silence", { durum: "yanit_yok", son_kayit_ms: null, ayarlanali_ms: 11000 }, "yanit_yok", "noRelay"],
  ];
  for (const [what, told, relayState, roomState] of cases) {
    const { store, step, clock } = connected(inRoom());
    if (told) step(relay(told));
    assert.equal(relayStanding(store.state, clock.now).durum, relayState, what);
    assert.equal(roomStanding(store.state, clock.now), roomState, what);
  }
  // Said where the musician looks: joined once confirmed, not joined while the relay is silent.
  const { store: joining, step: joiningStep } = connected(inRoom());
  const said = [];
  for (const told of [cases[1][1], cases[5][1], cases[2][1]]) {
    joiningStep(relay(told));
    said.push([joining.state.notice?.key ?? null, joining.state.notice?.lasting ?? null]);
  }
  assert.deepEqual(said, [[null, null], ["notice.roomNoRelay", true], ["notice.roomIn", false]]);

  const { store, step, clock } = connected();
  assert.equal(roomStanding(store.state, clock.now), "off");
  step(relay({ durum: "kayitli", son_kayit_ms: 0, ayarlanali_ms: 0 }));
  assert.equal(relayStanding(store.state, clock.now).durum, "off", "no relay set: nothing to stand");
});

test("removing a peer can be undone for a few seconds, back in its place with its mix", () => {
  const { store, step } = connected();
  for (const [aktarma, key, ad] of [["00000000000000aa", KEY_A, "Ece"], ["00000000000000bb", KEY_B, "Cem"]]) step({ type: "addCode", text: codeOf(aktarma, key, { ad }) });
  step({ type: "peerOutput", kimlik: "00000000000000aa", key: "gain", value: 0.3 });
  const removed = step({ type: "removePeer", kimlik: "00000000000000aa" });
  assert.deepEqual(sent(removed).find((m) => m.type === "disconnect_peer"), { type: "disconnect_peer", kimlik: "00000000000000aa" });
  assert.ok(store.state.undo);
  const undone = step({ type: "undo" });
  assert.deepEqual(store.state.model.peers.map((p) => [p.name, p.gain]), [["Ece", 0.3], ["Cem", 1]]);
  assert.ok(sent(undone).some((m) => m.type === "set_peer_output" && m.kimlik === "00000000000000aa" && m.gain === 0.3));
  // Once the time is up there is nothing to undo.
  fire(step, step({ type: "removePeer", kimlik: "00000000000000bb" }), "undo");
  step({ type: "undo" });
  assert.deepEqual(store.state.model.peers.map((p) => p.name), ["Ece"]);
});

test("a member whose strip says lost is not counted among the others in the room; without the instance the strips say so", () => {
  const { store, step, clock } = connected(inRoom());
  const cards = [2, 3].map((n) => ({
    v: 1, ad: `P${n}`, anahtar: Buffer.alloc(32, n).toString("base64"), aktarma: `00000000000000a${n}`, public_ip: null, public_port: 0,
    local_ip: "192.168.1.5", port: 40000 + n, uye: `000000000000000${n}`, zaman: 1,
  }));
  step({ type: "message", data: JSON.stringify({ type: "oda_uyeleri", uyeler: cards }) });
  assert.equal(memberCount(store.state, clock.now), 2);
  const rows = [{ kimlik: "00000000000000a2", alinan: 500, sessizlik_ms: 10000 }, { kimlik: "00000000000000a3", alinan: 500, sessizlik_ms: 9999 }];
  step(status(undefined, rows));
  assert.equal(memberCount(store.state, clock.now), 1, "the lost one left out, the silent one kept");

  assert.deepEqual(stripEntries(store.state, clock.now).map((e) => e.reachable), [true, true]);
  step({ type: "closed" });
  assert.deepEqual(stripEntries(store.state, clock.now).map((e) => e.reachable), [false, false]);
});

test("the last notices are kept, newest first and bounded; the same one twice in a row is kept once", () => {
  const { store, step } = connected();
  step({ type: "addCode", text: "merhaba" }); // refused: says so in its field, not as a notice
  for (let i = 0; i < EVENTS_KEPT + 2; i += 1) step({ type: "addCode", text: codeOf(`00000000000000${(0xa0 + i).toString(16)}`, Buffer.alloc(32, 10 + i).toString("base64"), { ad: `P${i}` }) });
  step({ type: "copied", what: "code", ok: true });
  step({ type: "copied", what: "code", ok: true });
  const { events } = store.state;
  assert.equal(events.length, EVENTS_KEPT);
  assert.deepEqual(events.slice(0, 3).map((e) => [e.key, e.params.name ?? null]), [["notice.copied", null], ["notice.added", `P${EVENTS_KEPT + 1}`], ["notice.added", `P${EVENTS_KEPT}`]]);
  assert.ok(events.every((e) => e.at === 1_700_000_000_000));
});

test("a peer's output bus: the one the engine gives is kept and asked for again; a move asks for another", () => {
  const { store, step, sessionEffects } = connected({ acik: {}, gizli: {} });
  for (const effects of [sessionEffects, step({ type: "addCode", text: codeOf("00000000000000aa", KEY_A) })]) {
    if (timers(effects).some((t) => t.name === "session")) fire(step, effects, "session");
  }
  const peer = store.state.model.peers[0];
  assert.equal(peer.cikis, undefined, "nothing asked before the engine said");

  // The engine put it on bus 2: the session keeps that, and the next peers message asks for it.
  const row = { kimlik: peer.kimlik, alinan: 10, sessizlik_ms: 0, cikis: 2 };
  const status = step({ type: "message", data: JSON.stringify({ type: "udp_durum", esler: [row] }) });
  assert.equal(peer.cikis, 2);
  assert.equal(timers(status).filter((t) => t.name === "session").length, 1, "a new bus is saved");
  assert.equal(sent(fire(step, status, "session"))[0].oturum.acik.esler[0].cikis, 2);
  assert.equal(timers(step({ type: "message", data: JSON.stringify({ type: "udp_durum", esler: [row] }) })).filter((t) => t.name === "session").length, 0, "the same bus again changes nothing");

  // The musician moves it to bus 5: the engine is asked, with the peer's level and place as sent.
  const moved = sent(step({ type: "moveBus", kimlik: peer.kimlik, cikis: 5 })).filter((m) => m.type === "set_peer_output");
  assert.equal(moved.length, 1);
  assert.deepEqual([moved[0].kimlik, moved[0].cikis], [peer.kimlik, 5]);
  for (const wrong of [0, 17, 2.5, NaN]) assert.deepEqual(sent(step({ type: "moveBus", kimlik: peer.kimlik, cikis: wrong })), [], String(wrong));
});

test("the hint about the host's shortcut keys shows in Ardour only, once, until dismissed", () => {
  // Greeted by `daw`, then given `session`.
  const greeted = (daw, session = null) => {
    const fixture = makeStore();
    fixture.step({ type: "open" });
    fixture.step({ type: "message", data: JSON.stringify({ ...HELLO, ...(daw === undefined ? {} : { daw }) }) });
    assert.equal(ardourHintShown(fixture.store.state), false, "not before the session is known");
    fixture.step({ type: "message", data: JSON.stringify({ type: "oturum", oturum: session }) });
    return fixture;
  };
  for (const [daw, shown] of [["Ardour", true], ["ARDOUR 8.12", true], ["my ardour 8", true], ["varnik-host", false], ["", false], [undefined, false], [7, false]]) {
    assert.equal(ardourHintShown(greeted(daw).store.state), shown, String(daw));
  }

  const { store, step } = greeted("Ardour 8.12", { acik: { ad: "Ayşe", uye: "0123456789abcdef" }, gizli: {} });
  const dismissed = step({ type: "closeArdourHint" });
  assert.equal(ardourHintShown(store.state), false);
  const saved = sent(fire(step, dismissed, "session"))[0].oturum;
  assert.equal(saved.acik.ardour_ipucu_kapali, true);
  assert.equal(saved.acik.ad, "Ayşe");
  assert.equal(ardourHintShown(greeted("Ardour", saved).store.state), false, "a restored session keeps it dismissed");
  assert.equal(ardourHintShown(greeted("Ardour", { acik: { ardour_ipucu_kapali: "true" }, gizli: {} }).store.state), true);
});
