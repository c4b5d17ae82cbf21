// The page's session, as its plug-in instance keeps it: what the user chose, split into a public
// part ("acik", saved with the host's project) and a secret part ("gizli": the relay ticket, the
// room code and the peers' invite codes and cards, with their keys, kept only in the user's own
// file). The instance hands it
// to every page it has, so two pages of one instance show the same settings, and nothing of it is
// kept in the browser. No DOM here.

import * as invite from "./invite.js";
import { MASTER_DB_HIGH, MASTER_DB_LOW, MAX_PEERS, isOutputBus } from "./protocol.js";
import { decodeRoomCode, encodeRoomCode } from "./room_code.js";
import { randomHex } from "./signin.js";
import { LANGUAGES } from "./strings.js";

// The instance refuses a session message larger than this.
export const MAX_SESSION_BYTES = 64 * 1024;

const HEX16 = /^[0-9a-f]{16}$/;
const isObject = (value) => typeof value === "object" && value !== null && !Array.isArray(value);
const num = (value, low, high, fallback) =>
  typeof value === "number" && Number.isFinite(value) && value >= low && value <= high ? value : fallback;

export function defaultMetronome(now = Date.now()) {
  // A whole second as the start of the beat grid; peers take it over through invite codes.
  return { acik: false, bpm: 120, olcu: 4, ses: 0.8, kayma: 0, baslangic: Math.floor(now / 1000) * 1000, degisim: 0 };
}

// A participant id: 16 hex digits from `fillRandom` (crypto.getRandomValues).
export function newParticipantId(fillRandom) {
  return randomHex(fillRandom, 8);
}

// What a page starts with before its instance has told it anything.
export function emptyModel(now = Date.now()) {
  return {
    name: "",
    uye: null,
    language: null, // null: the browser's
    metronome: defaultMetronome(now),
    relay: { adres: "", bilet: "" },
    room: null, // the room this participant is in: a decoded room code

    latencyMode: 0,
    sending: true,
    uncompressed: false, // the uncompressed mode (about 1.6 Mbit/s to each peer)
    masterDb: 0, // the peers' master level
    limiter: true, // the limiter on the peers' mix
    ardourHintClosed: false, // the hint about the host's shortcut keys was dismissed
    peers: [], // { kimlik, name, uye, invite, gain, pan, mute, solo, oda (a room member) }
  };
}

// The session the page saves: { acik, gizli }.
export function sessionFromModel(model) {
  const m = model.metronome;
  const acik = {
    ad: model.name,
    metronom: { acik: m.acik, bpm: m.bpm, olcu: m.olcu, ses: m.ses, kayma: m.kayma, baslangic: m.baslangic, degisim: m.degisim },
    gecikme_kipi: model.latencyMode,
    gonder: model.sending,
    sikistirmasiz: model.uncompressed,
    ana_seviye: model.masterDb,
    sinirlayici: model.limiter,
    aktarici: { adres: model.relay.adres },
    esler: model.peers.map((peer) => ({
      kimlik: peer.kimlik,
      ad: peer.name,
      ...(peer.uye ? { uye: peer.uye } : {}),
      gain: peer.gain,
      pan: peer.pan,
      mute: peer.mute === true,
      solo: peer.solo === true,
      ...(isOutputBus(peer.cikis) ? { cikis: peer.cikis } : {}),
      ...(peer.oda ? { oda: true } : {}),
    })),
  };
  if (model.uye) acik.uye = model.uye;
  if (model.language) acik.dil = model.language;
  if (model.ardourHintClosed) acik.ardour_ipucu_kapali = true;
  const davetler = {};
  for (const peer of model.peers) davetler[peer.kimlik] = invite.encodeInvite(peer.invite);
  const gizli = { bilet: model.relay.bilet, davetler };
  if (model.room) gizli.oda = encodeRoomCode(model.room);
  return { acik, gizli };
}

// A model from the instance's session; whatever is missing or malformed takes its default. Peers
// whose invite code is not in the secret part (a project opened by another user, or on another
// computer) cannot be reached: they come back as `needCodes` (their names), not as peers. Members
// of a room come back with the room; without its code (`needRoom`) they cannot.
export function modelFromSession(session, now = Date.now()) {
  const model = emptyModel(now);
  const acik = isObject(session?.acik) ? session.acik : {};
  const gizli = isObject(session?.gizli) ? session.gizli : {};
  if (typeof acik.ad === "string") model.name = acik.ad.slice(0, 4 * invite.MAX_NAME_LENGTH);
  if (typeof acik.uye === "string" && HEX16.test(acik.uye)) model.uye = acik.uye;
  if (LANGUAGES.includes(acik.dil)) model.language = acik.dil;
  if (isObject(acik.metronom)) {
    const saved = acik.metronom;
    const m = model.metronome;
    Object.assign(m, {
      acik: saved.acik === true,
      bpm: num(saved.bpm, 30, 300, m.bpm),
      olcu: Number.isInteger(saved.olcu) ? num(saved.olcu, 1, 12, m.olcu) : m.olcu,
      ses: num(saved.ses, 0, 1.5, m.ses),
      kayma: num(saved.kayma, -1000, 1000, m.kayma),
      baslangic: num(saved.baslangic, 0, Number.MAX_SAFE_INTEGER, m.baslangic),
      degisim: num(saved.degisim, 0, Number.MAX_SAFE_INTEGER, 0),
    });
  }
  if (Number.isInteger(acik.gecikme_kipi) && acik.gecikme_kipi >= 0 && acik.gecikme_kipi <= 2) model.latencyMode = acik.gecikme_kipi;
  if (typeof acik.gonder === "boolean") model.sending = acik.gonder;
  if (typeof acik.sikistirmasiz === "boolean") model.uncompressed = acik.sikistirmasiz;
  model.masterDb = num(acik.ana_seviye, MASTER_DB_LOW, MASTER_DB_HIGH, 0);
  if (typeof acik.sinirlayici === "boolean") model.limiter = acik.sinirlayici;
  if (acik.ardour_ipucu_kapali === true) model.ardourHintClosed = true;
  if (isObject(acik.aktarici) && typeof acik.aktarici.adres === "string") model.relay.adres = acik.aktarici.adres;
  if (typeof gizli.bilet === "string") model.relay.bilet = gizli.bilet;
  const room = typeof gizli.oda === "string" ? decodeRoomCode(gizli.oda) : null;
  if (room?.ok) model.room = room.room;

  const codes = isObject(gizli.davetler) ? gizli.davetler : {};
  const needCodes = [];
  let needRoom = false;
  for (const saved of Array.isArray(acik.esler) ? acik.esler : []) {
    if (!isObject(saved) || typeof saved.kimlik !== "string" || model.peers.length >= MAX_PEERS) continue;
    const member = saved.oda === true;
    const name = typeof saved.ad === "string" ? invite.cleanName(saved.ad) : "";
    const decoded = typeof codes[saved.kimlik] === "string" ? invite.decodeInvite(codes[saved.kimlik]) : null;
    // A member's card comes again from the room; with no room there is nobody to ask for it.
    if (member && !model.room) needRoom = true;
    if (member && (!model.room || !decoded?.ok || decoded.invite.aktarma !== saved.kimlik)) continue;
    if (!decoded?.ok || decoded.invite.aktarma !== saved.kimlik) {
      needCodes.push(name || saved.kimlik);
      continue;
    }
    model.peers.push({
      kimlik: saved.kimlik,
      name,
      uye: typeof saved.uye === "string" && HEX16.test(saved.uye) ? saved.uye : (decoded.invite.uye ?? null),
      invite: decoded.invite,
      gain: num(saved.gain, 0, 4, 1),
      pan: num(saved.pan, -1, 1, 0),
      mute: saved.mute === true,
      solo: saved.solo === true,
      via: null,
      ...(isOutputBus(saved.cikis) ? { cikis: saved.cikis } : {}),
      ...(member ? { oda: true } : {}),
    });
  }
  return { model, needCodes, needRoom };
}

// The message that saves `model` in the instance, or null when it is larger than the instance takes.
export function sessionMessage(model) {
  const text = JSON.stringify({ type: "oturum", oturum: sessionFromModel(model) });
  return new TextEncoder().encode(text).length <= MAX_SESSION_BYTES ? text : null;
}

// Where a pasted code goes among the peers: the strip of the same participant (a restart gave it a
// new relay id), else the strip of the same relay id or key, else none. A participant id is made
// from its key: a code with a strip's participant id and another key is someone claiming that
// strip, and is refused (`refused` true, no peer).
export function peerForInvite(peers, theirs) {
  if (theirs.uye) {
    const same = peers.find((peer) => peer.uye === theirs.uye);
    if (same && same.invite.anahtar !== theirs.anahtar) return { peer: null, rejoined: false, refused: true };
    if (same) return { peer: same, rejoined: same.kimlik !== theirs.aktarma, refused: false };
  }
  const peer = peers.find((entry) => entry.kimlik === theirs.aktarma || entry.invite.anahtar === theirs.anahtar);
  return { peer: peer ?? null, rejoined: false, refused: false };
}

// Takes this participant's id from the plug-in's greeting (made there from its key, the same across
// restarts); true when that changed the model.
export function adoptParticipantId(model, hello) {
  if (!hello || typeof hello.uye !== "string" || !HEX16.test(hello.uye) || model.uye === hello.uye) return false;
  model.uye = hello.uye;
  return true;
}
