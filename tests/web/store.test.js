// The page's store, fed events as the controller would (messages from the instance, what the user
// does, timers firing) and read by the effects it gives back and the state it keeps.
import assert from "node:assert/strict";
import { test } from "node:test";

import { encodeInvite } from "../../web/js/invite.js";
import { GONE_AFTER_FAILURES, OUTPUT_GAP_MS, SESSION_GAP_MS, Store, UNDO_MS, stripEntries } from "../../web/js/store.js";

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
  assert.deepEqual(sentTypes(sessionEffects), ["gonder", "set_latency_mode", "metronom"]);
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
