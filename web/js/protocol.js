// The control protocol between this page and its plug-in instance: the messages the page sends,
// and a state object built from what the plug-in sends (greeting, status rows, level and tap
// frames). No DOM here, so that node can test it alone.

import { MAX_BLOCK_US, inviteFromCard } from "./invite.js";

export const DEFAULT_PORT = 7845;
export const MAX_PEERS = 16;
// 5 ms of framing and 2.5 ms of codec look-ahead, added to every latency estimate.
export const FRAMING_MS = 7.5;
// Status arrives once a second; rows older than this no longer describe the peers.
export const STATUS_STALE_MS = 3500;
// Samples kept per tap for the oscilloscope (mono mix, about 85 ms at 48 kHz).
export const TAP_RING = 4096;
// A room holds at most this many members' cards; a longer roster is cut here.
export const MAX_ROOM_CARDS = 16;

export const LATENCY_MODES = Object.freeze({ normal: 0, dusuk: 1, kalite: 2 });
// The peers' master level, in dB.
export const MASTER_DB_LOW = -60;
export const MASTER_DB_HIGH = 12;

// The control port from the start-up script's value; the default when it is missing, 0 or not a
// usable port number.
export function controlPort(value) {
  const port = Number(value);
  return Number.isInteger(port) && port > 0 && port <= 65535 ? port : DEFAULT_PORT;
}

// The control server's access token from the start-up script's value: 43 base64url characters,
// or "" when it is missing or anything else.
export function accessToken(value) {
  return typeof value === "string" && /^[A-Za-z0-9_-]{43}$/.test(value) ? value : "";
}

// The control connection's address; the server refuses a handshake without the instance's token.
export function controlUrl(port, token = "") {
  return token ? `ws://127.0.0.1:${port}/?t=${token}` : `ws://127.0.0.1:${port}`;
}

// ---------------------------------------------------------------------------------------------
// Messages to the plug-in. Each returns a plain object; the caller sends JSON.stringify of it.

const clamp = (value, low, high) => Math.min(high, Math.max(low, value));
const finiteOr = (value, fallback) => (Number.isFinite(value) ? value : fallback);

export const inputTapMessage = (on) => ({ type: "pcm", acik: Boolean(on) });
export const outputTapMessage = (on) => ({ type: "esler_pcm", acik: Boolean(on) });
// Out of sight, the page gets the status once a second instead of twenty times.
export const visibilityMessage = (visible) => ({ type: "gorunur", acik: Boolean(visible) });
export const sendMessage = (on) => ({ type: "gonder", acik: Boolean(on) });
export const uncompressedMessage = (on) => ({ type: "sikistirmasiz", acik: Boolean(on) });

export function latencyModeMessage(mode) {
  const kip = Number(mode);
  return { type: "set_latency_mode", kip: Number.isInteger(kip) ? clamp(kip, 0, 2) : 0 };
}

// The page trusts the system clock, so the offset to the shared clock (fark) is always 0.
export function metronomeMessage(settings) {
  return {
    type: "metronom",
    acik: settings.acik === true,
    bpm: finiteOr(settings.bpm, 120),
    olcu: Math.trunc(finiteOr(settings.olcu, 4)),
    baslangic: finiteOr(settings.baslangic, 0),
    fark: 0,
    kayma: clamp(finiteOr(settings.kayma, 0), -1000, 1000),
    ses: clamp(finiteOr(settings.ses, 0.8), 0, 1.5),
  };
}

// peers: [{ kimlik, ip, port, anahtar, aktarma, blok_us, cikis, uye }]; an IPv6 address gets the
// brackets the plug-in needs. A peer without a relay id is sent without `aktarma`, one whose host
// block is not known without `blok_us`, one without an output bus kept for it without `cikis`, one
// without a participant id without `uye` (the plug-in refuses an entry whose `uye` is not its key's).
export function peersMessage(peers) {
  return {
    type: "peers",
    esler: peers.map((peer) => {
      const entry = {
        kimlik: String(peer.kimlik),
        ip: bracketed(String(peer.ip)),
        port: peer.port,
        anahtar: String(peer.anahtar),
      };
      if (typeof peer.aktarma === "string" && peer.aktarma !== "") entry.aktarma = peer.aktarma;
      if (isBlock(peer.blok_us)) entry.blok_us = peer.blok_us;
      if (isOutputBus(peer.cikis)) entry.cikis = peer.cikis;
      if (typeof peer.uye === "string" && peer.uye !== "") entry.uye = peer.uye;
      return entry;
    }),
  };
}

// An empty address or ticket turns the relay off on the plug-in's side.
export const relayMessage = (adres, bilet) => ({
  type: "aktarici",
  adres: String(adres ?? "").trim(),
  bilet: String(bilet ?? "").trim(),
});

// Joins the room `room` ({ aktarici, bilet, oda } of a room code) as this participant (`ad`, `uye`)
// with its beat grid; sent again whenever the name or the grid changes. The engine sets its relay
// from the room, and puts the participant's card in it.
export function roomMessage(room, { ad, uye, metronome }) {
  return {
    type: "oda",
    aktarici: String(room.aktarici),
    bilet: String(room.bilet),
    oda: String(room.oda),
    ad: String(ad ?? ""),
    uye: String(uye),
    metronom: {
      bpm: finiteOr(metronome.bpm, 120),
      olcu: Math.trunc(finiteOr(metronome.olcu, 4)),
      baslangic: finiteOr(metronome.baslangic, 0),
      degisim: finiteOr(metronome.degisim, 0),
    },
  };
}

// Leaves the room (the relay setting stays).
export const leaveRoomMessage = () => ({ type: "oda", oda: null });

// Without kimlik the plug-in drops every peer.
export function disconnectMessage(kimlik) {
  return typeof kimlik === "string" ? { type: "disconnect_peer", kimlik } : { type: "disconnect_peer" };
}

// `cikis` (1 … 16, optional) moves the peer to that output bus when no other peer holds it.
export function peerOutputMessage(kimlik, gain, pan, cikis) {
  const message = {
    type: "set_peer_output",
    kimlik: String(kimlik),
    gain: clamp(finiteOr(Number(gain), 1), 0, 4),
    pan: clamp(finiteOr(Number(pan), 0), -1, 1),
  };
  if (isOutputBus(cikis)) message.cikis = cikis;
  return message;
}

// The level of the peers' mix (before the track's own signal is added), in dB; a value that is
// not a number gives 0 dB.
export function masterLevelMessage(db) {
  return { type: "ana_seviye", db: clamp(finiteOr(Number(db), 0), MASTER_DB_LOW, MASTER_DB_HIGH) };
}

// The limiter on the peers' mix, on or off.
export const limiterMessage = (on) => ({ type: "sinirlayici", acik: Boolean(on) });

function bracketed(ip) {
  return ip.includes(":") && !ip.startsWith("[") ? `[${ip}]` : ip;
}

// ---------------------------------------------------------------------------------------------
// Messages from the plug-in.

export function createState() {
  return {
    hello: null, // the normalised greeting of the current connection
    inputLevel: 0, // latest level frame
    inputLevelSeq: 0, // counts level frames, so a view can tell a new value from an old one
    peerLevel: 0, // latest peer_level peak
    rows: new Map(), // kimlik -> normalised udp_durum row
    rowsAt: -Infinity, // when the rows arrived (caller's clock, ms)
    mix: null, // the peers' mix since the status before, as the rows' status told: { tepe, azaltma_db, kirpti }
    relay: null, // the last normalised aktarici_durum: { durum, son_kayit_ms, ayarlanali_ms }
    relayAt: -Infinity, // when it arrived (caller's clock, ms)
    taps: { input: createTap(), output: createTap() },
    ignored: 0, // messages that were not understood
    session: null, // the instance's last session ({ acik, gizli }), null before it has one
    refusal: null, // the last message the instance refused: { mesaj, neden }
    roster: null, // the room's other members as the instance last told: normalised cards
    roomFull: null, // why the room could not be joined: "uyeler" (16 members) or "odalar" (the relay's table)
  };
}

function createTap() {
  return { rate: 0, ring: new Float32Array(TAP_RING), write: 0, total: 0 };
}

// Forget everything learnt on a connection; called when it closes.
export function resetConnection(state) {
  state.hello = null;
  state.session = null;
  state.inputLevel = 0;
  state.peerLevel = 0;
  state.rows = new Map();
  state.rowsAt = -Infinity;
  state.mix = null;
  state.roster = null;
  state.roomFull = null;
  forgetRelay(state);
  for (const tap of Object.values(state.taps)) {
    tap.ring.fill(0);
    tap.total = 0;
  }
}

// Drops the status of one peer (or of all without kimlik) once the page has let it go, so that
// its strip does not linger until the next status.
export function forgetRows(state, kimlik) {
  if (typeof kimlik === "string") state.rows.delete(kimlik);
  else state.rows = new Map();
}

// Drops what the plug-in said of the relay, once the page has changed the setting it described.
export function forgetRelay(state) {
  state.relay = null;
  state.relayAt = -Infinity;
}

// Applies one received message (a string, or an ArrayBuffer / typed array for binary frames).
// Returns the kind it was ("hello", "level", "tap", "peer_level", "status", "relay", "session",
// "refusal", "roster", "roomFull") or null when ignored.
export function applyMessage(state, data, now = 0) {
  const parsed = typeof data === "string" ? parseText(data) : parseBinary(data);
  if (parsed === null) {
    state.ignored += 1;
    return null;
  }
  switch (parsed.kind) {
    case "hello":
      state.hello = parsed.hello;
      break;
    case "level":
      state.inputLevel = parsed.value;
      state.inputLevelSeq += 1;
      break;
    case "tap":
      pushTap(state.taps[parsed.tap], parsed.rate, parsed.samples);
      break;
    case "peer_level":
      state.peerLevel = parsed.peak;
      break;
    case "status":
      state.rows = new Map(parsed.rows.map((row) => [row.kimlik, row]));
      state.mix = parsed.mix;
      state.rowsAt = now;
      break;
    case "session":
      state.session = parsed.session;
      break;
    case "refusal":
      state.refusal = { mesaj: parsed.mesaj, neden: parsed.neden };
      break;
    case "relay":
      state.relay = parsed.relay;
      state.relayAt = now;
      break;
    case "roster":
      state.roster = parsed.cards;
      state.ignored += parsed.dropped;
      break;
    case "roomFull":
      state.roomFull = parsed.neden;
      break;
  }
  return parsed.kind;
}

// Rows that still describe the peers at `now`; an empty map once status has stopped arriving
// (the plug-in sends none while it has no peers).
export function currentRows(state, now) {
  return now - state.rowsAt <= STATUS_STALE_MS ? state.rows : new Map();
}

// The peers' mix as the last status told, while it still describes it at `now`; null before an
// instance has told it (an older one never does) and once status has stopped arriving.
export function currentMix(state, now) {
  return now - state.rowsAt <= STATUS_STALE_MS ? state.mix : null;
}

// The relay's registration as last told at `now`; null once the plug-in has stopped telling (it
// does only while a relay is set).
export function currentRelay(state, now) {
  return now - state.relayAt <= STATUS_STALE_MS ? state.relay : null;
}

// Whole seconds the relay has not answered: since its last confirmation, or since it was set when
// none came.
export function relaySilentSeconds(relay) {
  return Math.floor((relay?.son_kayit_ms ?? relay?.ayarlanali_ms ?? 0) / 1000);
}

// Half the round trip, the receive buffer and the framing: what a listener waits for a sound.
export function estimatedLatencyMs(row) {
  if (!row || !Number.isFinite(row.rtt_ms) || !Number.isFinite(row.gecikme_ms)) return null;
  return row.rtt_ms / 2 + row.gecikme_ms + FRAMING_MS;
}

function pushTap(tap, rate, samples) {
  tap.rate = rate;
  const { ring } = tap;
  for (let i = 0; i + 1 < samples.length; i += 2) {
    ring[tap.write] = (samples[i] + samples[i + 1]) * 0.5;
    tap.write = (tap.write + 1) % ring.length;
  }
  tap.total += samples.length / 2;
}

// Binary frames: 4 bytes are a level frame; 4 × (n + 1) bytes with n even and at least 2 are a
// tap frame whose first value is +rate (input tap) or −rate (output tap). Anything else is null.
export function parseBinary(data) {
  const bytes = asBytes(data);
  if (bytes === null) return null;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const length = bytes.byteLength;
  if (length === 4) {
    const value = view.getFloat32(0, true);
    return Number.isFinite(value) ? { kind: "level", value: Math.abs(value) } : null;
  }
  if (length % 4 !== 0) return null;
  const n = length / 4 - 1;
  if (n < 2 || n % 2 !== 0) return null;
  const header = view.getFloat32(0, true);
  const rate = Math.abs(header);
  if (!Number.isFinite(header) || rate < 1000 || rate > 1000000) return null;
  const samples = new Float32Array(n);
  for (let i = 0; i < n; i += 1) {
    const value = view.getFloat32(4 * (i + 1), true);
    samples[i] = Number.isFinite(value) ? value : 0;
  }
  return { kind: "tap", tap: header > 0 ? "input" : "output", rate, samples };
}

function asBytes(data) {
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  return null;
}

// JSON text messages: the greeting, peer_level, udp_durum, aktarici_durum, the session, refusals,
// the room's members (oda_uyeleri: cards that are not cards are dropped and counted) and a full
// room (oda_dolu).
// Anything else is null.
export function parseText(text) {
  let value;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isObject(value)) return null;
  switch (value.type) {
    case "local_udp_info":
      return { kind: "hello", hello: normaliseHello(value) };
    case "peer_level": {
      const peak = Number.isFinite(value.peak) ? Math.abs(value.peak) : 0;
      return { kind: "peer_level", peak };
    }
    case "oturum":
      // null: the instance has no session yet; anything but an object with both parts counts as that.
      return {
        kind: "session",
        session: isObject(value.oturum) && isObject(value.oturum.acik) && isObject(value.oturum.gizli) ? value.oturum : null,
      };
    case "hata":
      return { kind: "refusal", mesaj: String(value.mesaj ?? ""), neden: String(value.neden ?? "") };
    case "udp_durum": {
      if (!Array.isArray(value.esler)) return null;
      const rows = value.esler.map(normaliseRow).filter((row) => row !== null);
      return { kind: "status", rows, mix: normaliseMix(value.karisim) };
    }
    case "aktarici_durum": {
      if (!RELAY_STATES.includes(value.durum)) return null;
      const relay = { durum: value.durum };
      for (const key of ["son_kayit_ms", "ayarlanali_ms"]) relay[key] = isCount(value[key]) ? value[key] : null;
      return { kind: "relay", relay };
    }
    case "oda_uyeleri": {
      if (!Array.isArray(value.uyeler)) return null;
      const cards = value.uyeler.slice(0, MAX_ROOM_CARDS).map(inviteFromCard).filter((card) => card !== null);
      return { kind: "roster", cards, dropped: value.uyeler.length - cards.length };
    }
    case "oda_dolu":
      return ROOM_FULL_REASONS.includes(value.neden) ? { kind: "roomFull", neden: value.neden } : null;
    default:
      return null;
  }
}

export const ROOM_FULL_REASONS = Object.freeze(["uyeler", "odalar"]);

const HEX16 = /^[0-9a-f]{16}$/;
// aktarici_durum's states: registering, registered, no answer.
export const RELAY_STATES = Object.freeze(["kayit_bekliyor", "kayitli", "yanit_yok"]);

// engine is false for the greeting of an instance without a stream engine ({"port":0}).
function normaliseHello(value) {
  const port = isPort(value.port) ? value.port : 0;
  const anahtar = typeof value.anahtar === "string" ? value.anahtar : null;
  const aktarma = typeof value.aktarma === "string" && HEX16.test(value.aktarma) ? value.aktarma : null;
  return {
    engine: port > 0 && anahtar !== null && aktarma !== null,
    anahtar,
    aktarma,
    port,
    local_ip: typeof value.local_ip === "string" && value.local_ip !== "" ? value.local_ip : null,
    public_ip: typeof value.public_ip === "string" && value.public_ip !== "" ? value.public_ip : null,
    public_port: isPort(value.public_port) ? value.public_port : 0,
    tel: Number.isInteger(value.tel) ? value.tel : null,
    esler_pcm: value.esler_pcm === true,
    blok_us: isBlock(value.blok_us) ? value.blok_us : null,
    // This participant's id, made from the key; and whether the key pair is new (peers holding an
    // older code of ours need the new one).
    uye: typeof value.uye === "string" && HEX16.test(value.uye) ? value.uye : null,
    yeni_kimlik: value.yeni_kimlik === true,
    // The host's name ("" when it told none).
    daw: typeof value.daw === "string" ? value.daw : "",
  };
}

// The mix's part of the status: a peak and a gain reduction that are not numbers of their range
// make the whole part unknown rather than a made-up reading.
function normaliseMix(value) {
  if (!isObject(value)) return null;
  const { tepe, azaltma_db: reduction, kirpti } = value;
  if (!Number.isFinite(tepe) || tepe < 0 || !Number.isFinite(reduction) || reduction < 0) return null;
  return { tepe, azaltma_db: reduction, kirpti: kirpti === true };
}

export function isBlock(value) {
  return Number.isInteger(value) && value > 0 && value <= MAX_BLOCK_US;
}

const NUMBER_FIELDS = ["gecikme_ms", "rtt_ms", "tepe", "titreme_ms"];
const COUNT_FIELDS = ["alinan", "bosalma", "gizlenen", "kayip", "kurtarilan"];
const FLAG_FIELDS = ["aktarmada", "eski_surum", "yeni_surum", "sikistirmasiz", "sikistirmasiz_ret"];

// A row without a string kimlik cannot be matched to a peer and is dropped; a field of the wrong
// type becomes null (flags false) rather than a made-up number.
function normaliseRow(value) {
  if (!isObject(value) || typeof value.kimlik !== "string") return null;
  const row = { kimlik: value.kimlik };
  for (const key of NUMBER_FIELDS) row[key] = Number.isFinite(value[key]) ? value[key] : null;
  for (const key of COUNT_FIELDS) row[key] = isCount(value[key]) ? value[key] : null;
  for (const key of FLAG_FIELDS) row[key] = value[key] === true;
  row.sessizlik_ms = isCount(value.sessizlik_ms) ? value.sessizlik_ms : null;
  row.cikis = isOutputBus(value.cikis) ? value.cikis : null; // the peer's own output bus ("Out 3")
  return row;
}

function isObject(value) {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

// The plug-in's output buses for peers: 1 … 16.
export const MAX_OUTPUT_BUS = 16;
export function isOutputBus(value) {
  return Number.isInteger(value) && value >= 1 && value <= MAX_OUTPUT_BUS;
}

function isCount(value) {
  return Number.isInteger(value) && value >= 0;
}

function isPort(value) {
  return Number.isInteger(value) && value >= 0 && value <= 65535;
}
