// The page's control protocol module on its own: binary frames, status rows, the greeting and the
// shapes of the messages it sends.
import assert from "node:assert/strict";
import { test } from "node:test";

import * as protocol from "../../web/js/protocol.js";

// Little-endian 32-bit floats, as the plug-in writes them.
function floats(...values) {
  const view = new DataView(new ArrayBuffer(values.length * 4));
  values.forEach((value, i) => view.setFloat32(i * 4, value, true));
  return view.buffer;
}

test("binary frames are told apart by length and the sign of the header", () => {
  const cases = [
    ["level", floats(0.25), { kind: "level", value: 0.25 }],
    ["input tap, one stereo frame", floats(48000, 0.5, -0.5), { kind: "tap", tap: "input", rate: 48000, samples: [0.5, -0.5] }],
    ["output tap, two stereo frames", floats(-44100, 0.25, 0.5, -1, 1), { kind: "tap", tap: "output", rate: 44100, samples: [0.25, 0.5, -1, 1] }],
  ];
  for (const [name, buffer, expected] of cases) {
    const parsed = protocol.parseBinary(buffer);
    assert.ok(parsed, name);
    if (parsed.samples) parsed.samples = Array.from(parsed.samples);
    assert.deepEqual(parsed, expected, name);
  }
  // A view into a larger buffer reads from its own offset.
  const padded = new Uint8Array(16);
  padded.set(new Uint8Array(floats(0.75)), 8);
  assert.deepEqual(protocol.parseBinary(padded.subarray(8, 12)), { kind: "level", value: 0.75 });
});

test("binary frames of a wrong length or header are ignored and change nothing", () => {
  const cases = [
    ["empty", new ArrayBuffer(0)],
    ["8 bytes: one sample", floats(48000, 0.5)],
    ["odd number of samples", floats(48000, 0.1, 0.2, 0.3)],
    ["not a multiple of 4", new ArrayBuffer(14)],
    ["3 bytes", new ArrayBuffer(3)],
    ["zero rate", floats(0, 0.1, 0.2)],
    ["rate not a number", floats(NaN, 0.1, 0.2)],
  ];
  const state = protocol.createState();
  for (const [name, buffer] of cases) {
    assert.equal(protocol.parseBinary(buffer), null, name);
    assert.equal(protocol.applyMessage(state, buffer), null, name);
  }
  assert.equal(state.ignored, cases.length);
  assert.equal(state.inputLevelSeq, 0);
  assert.equal(state.taps.input.total + state.taps.output.total, 0);
});

test("tap frames fill their own ring with the mono mix, level frames the input level", () => {
  const state = protocol.createState();
  assert.equal(protocol.applyMessage(state, floats(48000, 0.5, 0.25, -1, 0)), "tap");
  assert.equal(protocol.applyMessage(state, floats(-48000, 0.2, 0.2)), "tap");
  assert.equal(protocol.applyMessage(state, floats(-0.5)), "level");
  assert.deepEqual(Array.from(state.taps.input.ring.subarray(0, 3)), [0.375, -0.5, 0]);
  assert.equal(state.taps.input.total, 2);
  assert.equal(state.taps.output.total, 1);
  assert.ok(Math.abs(state.taps.output.ring[0] - 0.2) < 1e-6);
  assert.equal(state.taps.input.rate, 48000);
  assert.equal(state.inputLevel, 0.5);
});

test("udp_durum rows keep null silence, drop rows without kimlik and go stale", () => {
  const row = {
    aktarmada: false, alinan: 1234, bosalma: 2, eski_surum: false, gecikme_ms: 12.5, gizlenen: 3,
    kayip: 1, kimlik: "a1b2c3d4e5f60718", kurtarilan: 7, rtt_ms: 4, sessizlik_ms: null, tepe: 0.5, titreme_ms: 0.75,
    yeni_surum: true, cikis: 16, sikistirmasiz: true, sikistirmasiz_ret: false,
  };
  const text = JSON.stringify({
    esler: [row, { alinan: 5 }, { ...row, kimlik: "b", sessizlik_ms: 250, alinan: -1, cikis: 17 }],
    type: "udp_durum",
  });
  const state = protocol.createState();
  assert.equal(protocol.applyMessage(state, text, 1000), "status");
  assert.deepEqual([...state.rows.keys()], ["a1b2c3d4e5f60718", "b"]);
  assert.deepEqual(state.rows.get("a1b2c3d4e5f60718"), row);
  assert.equal(state.rows.get("b").sessizlik_ms, 250);
  assert.equal(state.rows.get("b").alinan, null, "a negative count is not a count");
  assert.equal(state.rows.get("b").cikis, null, "there is no output bus 17");
  assert.equal(protocol.estimatedLatencyMs(row), 4 / 2 + 12.5 + 7.5);
  assert.equal(protocol.currentRows(state, 1000 + protocol.STATUS_STALE_MS).size, 2);
  assert.equal(protocol.currentRows(state, 1001 + protocol.STATUS_STALE_MS).size, 0);
});

test("the greeting with and without an engine, peer_level, and text that is not a message", () => {
  const hello = {
    aktarma: "0011223344556677", anahtar: "A".repeat(43) + "=", esler_pcm: true, local_ip: null, port: 40001,
    public_ip: "203.0.113.9", public_port: 50000, tel: 2, type: "local_udp_info", blok_us: 2667,
  };
  const state = protocol.createState();
  assert.equal(protocol.applyMessage(state, JSON.stringify(hello)), "hello");
  assert.deepEqual(state.hello, {
    engine: true, anahtar: hello.anahtar, aktarma: hello.aktarma, port: 40001, local_ip: null,
    public_ip: "203.0.113.9", public_port: 50000, tel: 2, esler_pcm: true, blok_us: 2667,
    uye: null, yeni_kimlik: false, daw: "",
  });
  // The host's name is text or none.
  for (const [daw, kept] of [["Ardour 8.12", "Ardour 8.12"], ["", ""], [42, ""], [null, ""]]) {
    protocol.applyMessage(state, JSON.stringify({ ...hello, daw }));
    assert.equal(state.hello.daw, kept, String(daw));
  }
  // A host block that is not a whole number of microseconds in range is not known.
  for (const blok_us of [0, -1, 2.5, "2667", protocol.MAX_BLOCK_US + 1, null]) {
    protocol.applyMessage(state, JSON.stringify({ ...hello, blok_us }));
    assert.equal(state.hello.blok_us, null, String(blok_us));
  }
  protocol.applyMessage(state, JSON.stringify({ ...hello, uye: "00112233aabbccdd", yeni_kimlik: true }));
  assert.equal(state.hello.uye, "00112233aabbccdd");
  assert.equal(state.hello.yeni_kimlik, true);
  protocol.applyMessage(state, JSON.stringify({ ...hello, uye: "00112233AABBCCDD", yeni_kimlik: 1 }));
  assert.equal(state.hello.uye, null);
  assert.equal(state.hello.yeni_kimlik, false);
  protocol.applyMessage(state, '{"port":0,"type":"local_udp_info"}');
  assert.equal(state.hello.engine, false);
  assert.equal(protocol.applyMessage(state, '{"peak":0.125,"type":"peer_level"}'), "peer_level");
  assert.equal(state.peerLevel, 0.125);
  for (const text of ["not json", "[]", '{"type":"hello"}', '{"type":"udp_durum","esler":{}}']) {
    assert.equal(protocol.applyMessage(state, text), null, text);
  }
});

test("the peers' mix in udp_durum: peak, gain reduction and clip, or unknown when any of it is not a reading", () => {
  const good = { tepe: 1.02, azaltma_db: 3.5, kirpti: true };
  const cases = [
    ["a clipping mix", good, good],
    ["no clip", { ...good, kirpti: false }, { ...good, kirpti: false }],
    ["clip not a flag", { ...good, kirpti: 1 }, { ...good, kirpti: false }],
    ["silence", { tepe: 0, azaltma_db: 0, kirpti: false }, { tepe: 0, azaltma_db: 0, kirpti: false }],
    ["an older instance", undefined, null],
    ["not an object", [1, 2], null],
    ["a negative peak", { ...good, tepe: -0.1 }, null],
    ["a peak written as null", { ...good, tepe: null }, null],
    ["a negative reduction", { ...good, azaltma_db: -1 }, null],
    ["no reduction", { tepe: 0.5, kirpti: false }, null],
  ];
  for (const [name, karisim, expected] of cases) {
    const state = protocol.createState();
    assert.equal(protocol.applyMessage(state, JSON.stringify({ type: "udp_durum", esler: [], karisim }), 1000), "status", name);
    assert.deepEqual(protocol.currentMix(state, 1000), expected, name);
  }
  const state = protocol.createState();
  protocol.applyMessage(state, JSON.stringify({ type: "udp_durum", esler: [], karisim: good }), 1000);
  assert.equal(protocol.currentMix(state, 1001 + protocol.STATUS_STALE_MS), null, "stale once status stops");
  protocol.applyMessage(state, JSON.stringify({ type: "udp_durum", esler: [], karisim: good }), 1000);
  protocol.resetConnection(state);
  assert.equal(protocol.currentMix(state, 1000), null, "forgotten with the connection");
});

test("aktarici_durum takes one of three states, keeps null times and goes stale", () => {
  const cases = [
    ["registering", { durum: "kayit_bekliyor", son_kayit_ms: null, ayarlanali_ms: 1500 }, { durum: "kayit_bekliyor", son_kayit_ms: null, ayarlanali_ms: 1500 }, 1],
    ["registered", { durum: "kayitli", son_kayit_ms: 250, ayarlanali_ms: 60000 }, { durum: "kayitli", son_kayit_ms: 250, ayarlanali_ms: 60000 }, 0],
    ["never confirmed", { durum: "yanit_yok", son_kayit_ms: null, ayarlanali_ms: 12999 }, { durum: "yanit_yok", son_kayit_ms: null, ayarlanali_ms: 12999 }, 12],
    ["confirmed once", { durum: "yanit_yok", son_kayit_ms: 17400, ayarlanali_ms: 90000 }, { durum: "yanit_yok", son_kayit_ms: 17400, ayarlanali_ms: 90000 }, 17],
    ["bad times", { durum: "yanit_yok", son_kayit_ms: -5, ayarlanali_ms: "10000" }, { durum: "yanit_yok", son_kayit_ms: null, ayarlanali_ms: null }, 0],
    ["unknown state", { durum: "registered", son_kayit_ms: 0 }, null],
    ["no state", { son_kayit_ms: 0 }, null],
  ];
  for (const [name, fields, expected, seconds] of cases) {
    const state = protocol.createState();
    const kind = protocol.applyMessage(state, JSON.stringify({ ...fields, type: "aktarici_durum" }), 1000);
    assert.equal(kind, expected ? "relay" : null, name);
    assert.deepEqual(protocol.currentRelay(state, 1000), expected, name);
    if (expected) assert.equal(protocol.relaySilentSeconds(expected), seconds, name);
  }

  const state = protocol.createState();
  protocol.applyMessage(state, '{"durum":"kayitli","son_kayit_ms":0,"ayarlanali_ms":0,"type":"aktarici_durum"}', 1000);
  assert.equal(protocol.currentRelay(state, 1000 + protocol.STATUS_STALE_MS)?.durum, "kayitli");
  assert.equal(protocol.currentRelay(state, 1001 + protocol.STATUS_STALE_MS), null, "stale once the plug-in stops telling");
  protocol.forgetRelay(state);
  assert.equal(protocol.currentRelay(state, 1000), null, "forgotten when the page changes the setting");
  protocol.applyMessage(state, '{"durum":"kayitli","son_kayit_ms":0,"ayarlanali_ms":0,"type":"aktarici_durum"}', 1000);
  protocol.resetConnection(state);
  assert.equal(protocol.currentRelay(state, 1000), null, "forgotten with the connection");
});

test("outgoing messages have the protocol's shapes and limits", () => {
  const cases = [
    [protocol.inputTapMessage(true), { type: "pcm", acik: true }],
    [protocol.outputTapMessage(false), { type: "esler_pcm", acik: false }],
    [protocol.visibilityMessage(false), { type: "gorunur", acik: false }],
    [protocol.visibilityMessage(1), { type: "gorunur", acik: true }],
    [protocol.sendMessage(false), { type: "gonder", acik: false }],
    [protocol.uncompressedMessage(1), { type: "sikistirmasiz", acik: true }],
    [protocol.uncompressedMessage(false), { type: "sikistirmasiz", acik: false }],
    [protocol.latencyModeMessage(1), { type: "set_latency_mode", kip: 1 }],
    [protocol.latencyModeMessage("2"), { type: "set_latency_mode", kip: 2 }],
    [protocol.latencyModeMessage(7), { type: "set_latency_mode", kip: 2 }],
    [protocol.latencyModeMessage(1.5), { type: "set_latency_mode", kip: 0 }],
    [
      protocol.metronomeMessage({ acik: true, bpm: 96, olcu: 3, baslangic: 1.7e12, kayma: -20, ses: 2 }),
      { type: "metronom", acik: true, bpm: 96, olcu: 3, baslangic: 1.7e12, fark: 0, kayma: -20, ses: 1.5 },
    ],
    [
      protocol.peersMessage([
        { kimlik: "k1", ip: "127.0.0.1", port: 40001, anahtar: "key1", aktarma: "0011223344556677" },
        { kimlik: "k2", ip: "fe80::1", port: 40002, anahtar: "key2", blok_us: 0, uye: "00112233aabbccdd" },
        { kimlik: "k3", ip: "127.0.0.1", port: 40003, anahtar: "key3", blok_us: 10667, cikis: 0 },
        { kimlik: "k4", ip: "127.0.0.1", port: 40004, anahtar: "key4", cikis: 3 },
      ]),
      {
        type: "peers",
        esler: [
          { kimlik: "k1", ip: "127.0.0.1", port: 40001, anahtar: "key1", aktarma: "0011223344556677" },
          { kimlik: "k2", ip: "[fe80::1]", port: 40002, anahtar: "key2", uye: "00112233aabbccdd" },
          { kimlik: "k3", ip: "127.0.0.1", port: 40003, anahtar: "key3", blok_us: 10667 },
          { kimlik: "k4", ip: "127.0.0.1", port: 40004, anahtar: "key4", cikis: 3 },
        ],
      },
    ],
    [protocol.peersMessage([]), { type: "peers", esler: [] }],
    [protocol.relayMessage(" 198.51.100.7:3478 ", "00ff"), { type: "aktarici", adres: "198.51.100.7:3478", bilet: "00ff" }],
    [protocol.relayMessage("", ""), { type: "aktarici", adres: "", bilet: "" }],
    [protocol.disconnectMessage("k1"), { type: "disconnect_peer", kimlik: "k1" }],
    [protocol.disconnectMessage(), { type: "disconnect_peer" }],
    [protocol.peerOutputMessage("k1", 0.5, -0.25), { type: "set_peer_output", kimlik: "k1", gain: 0.5, pan: -0.25 }],
    [protocol.peerOutputMessage("k1", 9, -3), { type: "set_peer_output", kimlik: "k1", gain: 4, pan: -1 }],
    [protocol.peerOutputMessage("k1", NaN, undefined), { type: "set_peer_output", kimlik: "k1", gain: 1, pan: 0 }],
    [protocol.peerOutputMessage("k1", 1, 0, 16), { type: "set_peer_output", kimlik: "k1", gain: 1, pan: 0, cikis: 16 }],
    [protocol.peerOutputMessage("k1", 1, 0, 2.5), { type: "set_peer_output", kimlik: "k1", gain: 1, pan: 0 }],
    [
      protocol.roomMessage(
        { v: 1, aktarici: "127.0.0.1:4380", bilet: "c0ffee", oda: "A".repeat(43), ad: "Grup" },
        { ad: "Ayşe", uye: "0123456789abcdef", metronome: { acik: true, bpm: 97, olcu: 3, ses: 1, kayma: 5, baslangic: 1.7e12, degisim: 42 } },
      ),
      {
        type: "oda", aktarici: "127.0.0.1:4380", bilet: "c0ffee", oda: "A".repeat(43), ad: "Ayşe", uye: "0123456789abcdef",
        metronom: { bpm: 97, olcu: 3, baslangic: 1.7e12, degisim: 42 },
      },
    ],
    [protocol.leaveRoomMessage(), { type: "oda", oda: null }],
    [protocol.masterLevelMessage(-6.5), { type: "ana_seviye", db: -6.5 }],
    [protocol.masterLevelMessage(40), { type: "ana_seviye", db: 12 }],
    [protocol.masterLevelMessage(-Infinity), { type: "ana_seviye", db: 0 }],
    [protocol.masterLevelMessage("x"), { type: "ana_seviye", db: 0 }],
    [protocol.masterLevelMessage(-100), { type: "ana_seviye", db: -60 }],
    [protocol.limiterMessage(false), { type: "sinirlayici", acik: false }],
    [protocol.limiterMessage(1), { type: "sinirlayici", acik: true }],
  ];
  for (const [message, expected] of cases) assert.deepEqual(message, expected);
  assert.equal(protocol.disconnectMessage().kimlik, undefined);
});

test("the control port comes from the start-up script, 7845 when missing or 0", () => {
  const cases = [[undefined, 7845], [0, 7845], ["0", 7845], [null, 7845], [51234, 51234], [70000, 7845], [-1, 7845], [1.5, 7845]];
  for (const [value, expected] of cases) assert.equal(protocol.controlPort(value), expected, String(value));
  assert.equal(protocol.controlUrl(51234), "ws://127.0.0.1:51234");
});

test("the access token goes into the control address only when it is a token's text", () => {
  const token = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ-_01234";
  assert.equal(protocol.accessToken(token), token);
  for (const bad of [undefined, null, 5, "", token + "x", token.slice(1) + "=", token.slice(1) + "/", token.slice(1) + "&"])
    assert.equal(protocol.accessToken(bad), "", String(bad));
  assert.equal(protocol.controlUrl(51234, token), `ws://127.0.0.1:51234/?t=${token}`);
});

test("oda_uyeleri: cards normalised as invite codes are, the rest dropped and counted; oda_dolu", () => {
  const key = Buffer.alloc(32, 3).toString("base64");
  const good = {
    v: 1, ad: "Ece\u0007 (keman)", anahtar: key, aktarma: "00112233445566AA", public_ip: null, public_port: 0,
    local_ip: "192.168.1.5", port: 40002, tel: 2, uye: "FEDCBA9876543210",
    metronom: { bpm: 96, olcu: 3, baslangic: 1.7e12, degisim: 5 }, zaman: 1.7e12,
  };
  const bad = [
    ["no participant id", { ...good, uye: undefined }],
    ["a newer card", { ...good, v: 2 }],
    ["a broken key", { ...good, anahtar: "x" }],
    ["a port out of range", { ...good, port: 0 }],
    ["not an object", "card"],
  ];
  const state = protocol.createState();
  const text = JSON.stringify({ type: "oda_uyeleri", uyeler: [good, ...bad.map(([, card]) => card), { ...good, zaman: -1 }] });
  assert.equal(protocol.applyMessage(state, text), "roster");
  assert.deepEqual(state.roster, [
    { ...good, ad: "Ece  (keman)", aktarma: "00112233445566aa", uye: "fedcba9876543210" },
    { ...good, ad: "Ece  (keman)", aktarma: "00112233445566aa", uye: "fedcba9876543210", zaman: 0 },
  ]);
  assert.equal(state.ignored, bad.length);
  // A roster longer than a room is cut to a room's worth.
  protocol.applyMessage(state, JSON.stringify({ type: "oda_uyeleri", uyeler: Array(40).fill(good) }));
  assert.equal(state.roster.length, protocol.MAX_ROOM_CARDS);
  assert.equal(protocol.applyMessage(state, '{"type":"oda_uyeleri","uyeler":{}}'), null);

  for (const neden of protocol.ROOM_FULL_REASONS) {
    assert.equal(protocol.applyMessage(state, JSON.stringify({ type: "oda_dolu", neden })), "roomFull");
    assert.equal(state.roomFull, neden);
  }
  assert.equal(protocol.applyMessage(state, '{"type":"oda_dolu","neden":"x"}'), null);
  protocol.resetConnection(state);
  assert.deepEqual([state.roster, state.roomFull], [null, null], "forgotten with the connection");
});
