// The controller: keeps the connection to this page's plug-in instance, holds what the user chose
// (name, peers, metronome, relay, modes), sends it, and lets the views draw from the protocol
// state on animation frames, only while the page can be seen and something changed.

import * as invite from "./invite.js";
import { effectiveGain } from "./mixer.js";
import * as protocol from "./protocol.js";
import { relayFieldsError } from "./relay_fields.js";
import * as rooms from "./room.js";
import { decodeRoomCode, encodeRoomCode, makeRoom } from "./room_code.js";
import * as signin from "./signin.js";
import * as sessions from "./session.js";
import { formatNumber, language, setLanguage, t, translateDocument } from "./strings.js";
import { setText } from "./views/dom.js";
import * as format from "./views/format.js";
import { FrameScheduler } from "./views/frames.js";
import { LevelMeter, Scope } from "./views/meters.js";
import { PeerGrid } from "./views/peers.js";

const $ = (id) => document.getElementById(id);

const RETRY_FIRST_MS = 500;
const RETRY_LAST_MS = 8000;
const OUTPUT_GAP_MS = 50; // gain and pan go out at most 20 times a second per peer
const ENGINE_RECHECK_MS = 5000;
const STALE_CHECK_MS = 1000; // status rows go stale when the plug-in stops sending them
const MAX_FRAME_GAP_MS = 100; // meters fall from the last frame, not from before an idle spell
const SESSION_GAP_MS = 250; // the session goes to the instance at most four times a second
const GONE_AFTER_FAILURES = 4; // a browser tab whose instance ended stops hoping after these
const UNDO_MS = 5000;
const ROOM_NAME_GAP_MS = 500; // a name being typed reaches the room's card once typing pauses

const port = protocol.controlPort(globalThis.VARNIK_WS_PORT);
const token = protocol.accessToken(globalThis.VARNIK_WS_TOKEN);
const address = `127.0.0.1:${port}`;
const state = protocol.createState();

// What the user chose (the session, kept by the instance). Peers: { kimlik, name, uye, invite, gain,
// pan, mute, solo, oda (a member of the room) }.
const model = {
  ...sessions.emptyModel(),
  peersSent: false, // once the page has given a list, a reconnect gives it again (even empty)
  hello: null, // the last greeting that came with an engine
};
// Whether this connection has brought the instance's session: until then the page neither saves
// its own (it would overwrite the instance's) nor steers the engine.
let sessionReady = false;

const view = {
  connection: $("connection"),
  notice: $("notice"),
  name: $("display-name"),
  ownCode: $("own-code"),
  copy: $("copy-code"),
  addCode: $("add-code"),
  addPeer: $("add-peer"),
  codeError: $("code-error"),
  send: $("send-toggle"),
  latency: $("latency-mode"),
  inputMeter: $("input-meter"),
  inputDb: $("input-db"),
  peersMeter: $("peers-meter"),
  peersDb: $("peers-db"),
  metroOn: $("metronome-on"),
  metroBpm: $("metronome-bpm"),
  metroBeats: $("metronome-beats"),
  metroVolume: $("metronome-volume"),
  metroShift: $("metronome-shift"),
  relayAddress: $("relay-address"),
  relayTicket: $("relay-ticket"),
  relayApply: $("relay-apply"),
  relayState: $("relay-state"),
  relayHelp: $("relay-help"),
  roomState: $("room-state"),
  roomNew: $("room-new"),
  roomIn: $("room-in"),
  roomName: $("room-name"),
  roomCreate: $("room-create"),
  roomCopy: $("room-copy"),
  roomLeave: $("room-leave"),
  roomError: $("room-error"),
  leaveAll: $("leave-all"),
  undo: $("undo"),
  language: $("language"),
  peerCount: $("peer-count"),
  signin: $("signin"),
  signinState: $("signin-state"),
};

// ---- connection ------------------------------------------------------------------------------

let socket = null;
let retryMs = RETRY_FIRST_MS;
let wasOpen = false;
let tapsOn = null; // what the plug-in was last told about the taps (and being seen) on this connection
let engineRecheckAt = 0;
let failures = 0; // connection attempts in a row that never opened

function connect() {
  setConnection("connecting", t("conn.connecting", { address }));
  let ws;
  try {
    ws = new WebSocket(protocol.controlUrl(port, token));
  } catch {
    retryLater();
    return;
  }
  ws.binaryType = "arraybuffer";
  socket = ws;
  ws.addEventListener("open", () => {
    if (socket !== ws) return;
    retryMs = RETRY_FIRST_MS;
    wasOpen = true;
    failures = 0;
    console.log(`Kontrol baglantisi acildi: ${address}`);
    setConnection("open", t("conn.open", { address }));
    showReachable(true);
    updateTaps();
  });
  ws.addEventListener("message", (event) => {
    if (socket === ws) receive(event.data);
  });
  ws.addEventListener("close", () => {
    if (socket !== ws) return;
    socket = null;
    tapsOn = null;
    sessionReady = false;
    roomSent = "";
    protocol.resetConnection(state);
    showRelayState();
    if (wasOpen) console.warn(`Kontrol baglantisi kapandi: ${address}`);
    else failures += 1;
    wasOpen = false;
    // What the page knew of the instance is gone with it: no code to hand out, nothing to add to.
    model.hello = null;
    updateOwnCode();
    showReachable(false);
    peersChanged();
    retryLater();
  });
}

function retryLater() {
  // A browser tab's instance that ended never comes back on its port (a new one gets new ports);
  // only the editor's button opens a page that reaches it.
  const gone = failures >= GONE_AFTER_FAILURES && !signin.pagePoster(globalThis);
  if (gone) {
    setConnection("gone", t("conn.gone"));
    if (view.notice.textContent === t("notice.unreachable")) showNotice("");
  }
  else setConnection("closed", t("conn.closed", { seconds: formatNumber(retryMs / 1000, retryMs < 1000 ? 1 : 0) }));
  setTimeout(connect, retryMs);
  retryMs = Math.min(retryMs * 2, RETRY_LAST_MS);
}

function setConnection(stateName, text) {
  view.connection.dataset.state = stateName;
  view.connection.textContent = text;
}

function send(message) {
  if (socket?.readyState !== WebSocket.OPEN) return false;
  socket.send(JSON.stringify(message));
  return true;
}

// Without the plug-in the page hands out no code and adds nobody: it says so and reconnects.
function showReachable(reachable) {
  for (const control of [view.addCode, view.addPeer, view.roomCreate]) control.disabled = !reachable;
  if (!reachable) {
    codeError("");
    showNotice(t("notice.unreachable"), true);
  } else if (view.notice.textContent === t("notice.unreachable")) {
    showNotice("");
  }
}

// After every (re)connection the engine hears the session's settings again; the peer list needs
// the greeting too, because the address chosen for each peer depends on this engine's addresses.
function restoreSettings() {
  send(protocol.sendMessage(model.sending));
  send(protocol.latencyModeMessage(model.latencyMode));
  send(protocol.metronomeMessage(model.metronome));
  // In a room the room sets the relay. A room left while the plug-in could not be reached is left now.
  if (model.room) sendRoom();
  else if (leaveOwed) leaveOwed = !send(protocol.leaveRoomMessage());
  if (!model.room && relayActive()) send(protocol.relayMessage(model.relay.adres, model.relay.bilet));
  if (model.hello && (model.peers.length > 0 || model.peersSent)) sendPeers();
}

// ---- the session -----------------------------------------------------------------------------

let sessionTimer = 0;

// The instance keeps what the user chose; every change goes to it, a few times a second at most.
function saveSession() {
  if (!sessionReady || sessionTimer) return;
  sessionTimer = setTimeout(() => {
    sessionTimer = 0;
    const message = sessions.sessionMessage(model);
    if (message === null) showNotice(t("notice.sessionTooLarge"));
    else if (socket?.readyState === WebSocket.OPEN) socket.send(message);
  }, SESSION_GAP_MS);
}

// The instance's session, right after the greeting or when another page of the instance changed
// it. The first of a connection also steers the engine; later ones only redraw (the page that
// changed them has steered it).
function onSession(session) {
  const first = !sessionReady;
  sessionReady = true;
  if (!first) roomSent = ""; // another page of the instance may have sent the room since
  let needCodes = [];
  let needRoom = false;
  if (session !== null) {
    const restored = sessions.modelFromSession(session);
    needCodes = restored.needCodes;
    needRoom = restored.needRoom;
    for (const key of Object.keys(restored.model)) model[key] = restored.model[key];
  }
  let changed = session === null;
  if (sessions.adoptParticipantId(model, state.hello)) changed = true;
  else if (!model.uye) {
    model.uye = sessions.newParticipantId((bytes) => crypto.getRandomValues(bytes));
    changed = true;
  }
  showLanguage();
  showSettings();
  // Stays until something else is said: the musician has codes to ask for.
  if (needCodes.length > 0) showNotice(t("notice.needCodes", { names: needCodes.join(", ") }), true);
  else if (needRoom) showNotice(t("notice.needRoom"), true);
  if (first) restoreSettings();
  if (changed) saveSession();
  // A roster that came before the session (or with the first one) is applied to what it restored.
  if (first && state.roster) onRoster();
  peersChanged();
}

function receive(data) {
  const kind = protocol.applyMessage(state, data, performance.now());
  if (kind === null) return;
  if (kind === "session") onSession(state.session);
  else if (kind === "refusal") console.warn(`Eklenti mesaji reddetti: ${state.refusal.mesaj}: ${state.refusal.neden}`);
  else if (kind === "hello") onHello(state.hello);
  else if (kind === "status") peersDirty = true;
  else if (kind === "peer_level" && !state.hello?.engine) engineAppeared();
  else if (kind === "relay") showRelayHealth();
  else if (kind === "roster") onRoster();
  else if (kind === "roomFull") onRoomFull();
  frames.wake();
}

function onHello(hello) {
  if (!hello.engine) {
    model.hello = null;
    updateOwnCode();
    showNotice(t("notice.noEngine"));
    return;
  }
  if (view.notice.textContent === t("notice.noEngine")) showNotice("");
  if (model.hello && model.hello.anahtar !== hello.anahtar && model.peers.length > 0) {
    showNotice(t("notice.keyChanged"));
  }
  model.hello = hello;
  if (sessions.adoptParticipantId(model, hello) && sessionReady) saveSession();
  if (hello.yeni_kimlik && model.peers.length > 0) showNotice(t("notice.newIdentity"), true);
  updateOwnCode();
  if (sessionReady && (model.peers.length > 0 || model.peersSent)) sendPeers();
}

// The greeting said there was no engine, yet engine status arrives: it has started since. Only a
// new connection brings its greeting (key and ports), so reconnect.
function engineAppeared() {
  const now = performance.now();
  if (now < engineRecheckAt || !socket) return;
  engineRecheckAt = now + ENGINE_RECHECK_MS;
  retryMs = RETRY_FIRST_MS;
  socket.close();
}

// The oscilloscope's taps run, and the status comes at full rate, only while the page can be seen
// (a parked editor's page is hidden).
function updateTaps() {
  const wanted = document.visibilityState === "visible";
  if (tapsOn === wanted) return;
  if (
    send(protocol.visibilityMessage(wanted)) &&
    send(protocol.inputTapMessage(wanted)) &&
    send(protocol.outputTapMessage(wanted))
  ) {
    tapsOn = wanted;
  }
}

// ---- peers -----------------------------------------------------------------------------------

let peersDirty = true;

function peersChanged() {
  peersDirty = true;
  frames.wake();
}

function sendPeers() {
  if (!model.hello) return;
  const list = model.peers.map((peer) => {
    const via = invite.chooseAddress(model.hello, peer.invite);
    peer.via = via;
    return { kimlik: peer.kimlik, ip: via.ip, port: via.port, anahtar: peer.invite.anahtar, aktarma: peer.invite.aktarma, uye: peer.invite.uye };
  });
  if (!send(protocol.peersMessage(list))) return;
  model.peersSent = true;
  // The engine has just (re)made these peers: each hears its output again, mute and solo applied.
  for (const peer of model.peers) sendOutput(peer.kimlik, peer);
  peersChanged();
}

// An invite code adds (or updates) a peer; a room code pasted in the same field joins its room.
function addPeer() {
  const decoded = invite.decodeInvite(view.addCode.value);
  if (!decoded.ok) {
    const room = decodeRoomCode(view.addCode.value);
    if (room.ok) return joinPastedRoom(room.room);
    // A room code with broken fields says so; anything else is told as an invite code would be.
    const length = view.addCode.value.length;
    if (decoded.error === invite.InviteError.format && room.error === invite.InviteError.fields) {
      console.warn(`Oda kodu reddedildi: ${room.error} (${length} karakter)`);
      return codeError(t("error.roomFields"));
    }
    console.warn(`Davet kodu reddedildi: ${decoded.error} (${length} karakter)`);
    return codeError(t(`error.${decoded.error}`));
  }
  const theirs = decoded.invite;
  const mine = model.hello;
  if (socket?.readyState !== WebSocket.OPEN || !sessionReady) return codeError(t("error.unreachable"));
  if (!mine) return codeError(t("error.noEngine"));
  if (theirs.anahtar === mine.anahtar || theirs.aktarma === mine.aktarma || (theirs.uye && theirs.uye === model.uye))
    return codeError(t("error.own"));
  const { peer: existing, rejoined, refused } = sessions.peerForInvite(model.peers, theirs);
  if (refused) return codeError(t("error.uye"));
  if (!existing && model.peers.length >= protocol.MAX_PEERS) return codeError(t("error.full"));

  const name = theirs.ad || t("strip.unnamed");
  if (existing) {
    // The same musician: a restart gave them a new key and relay id; their strip keeps its levels.
    if (rejoined) protocol.forgetRows(state, existing.kimlik);
    Object.assign(existing, { kimlik: theirs.aktarma, name: theirs.ad, uye: theirs.uye ?? existing.uye, invite: theirs });
    showNotice(t(rejoined ? "notice.rejoined" : "notice.updated", { name }));
  } else {
    model.peers.push({
      kimlik: theirs.aktarma,
      name: theirs.ad,
      uye: theirs.uye ?? null,
      invite: theirs,
      gain: 1,
      pan: 0,
      mute: false,
      solo: false,
      via: null,
    });
    showNotice(t("notice.added", { name }));
  }
  codeError("");
  view.addCode.value = "";
  if (invite.prefersTheirMetronome(model.metronome, theirs.metronom)) adoptMetronome(theirs, name);
  sendPeers();
  saveSession();
}

function adoptMetronome(theirs, name) {
  const { bpm, olcu, baslangic, degisim } = theirs.metronom;
  Object.assign(model.metronome, { bpm, olcu, baslangic, degisim });
  saveSession();
  showMetronome();
  send(protocol.metronomeMessage(model.metronome));
  sendRoom();
  updateOwnCode();
  showNotice(t("notice.metronome", { name, bpm: format.count(Math.round(bpm)), beats: olcu }));
}

function codeError(text) {
  view.codeError.textContent = text;
}

function removePeer(kimlik) {
  const index = model.peers.findIndex((peer) => peer.kimlik === kimlik);
  const name = index >= 0 ? model.peers[index].name || t("strip.unnamed") : kimlik;
  if (index >= 0) model.peers.splice(index, 1);
  send(protocol.disconnectMessage(kimlik));
  protocol.forgetRows(state, kimlik);
  showNotice(t("notice.removed", { name }));
  saveSession();
  // A member's card left out while this peer was listed from its invite code now has its strip.
  if (model.room && state.roster) onRoster();
  peersChanged();
}

// Leaving everyone, the room too, can be undone for a few seconds: the peers come back as they
// were, and the room is joined again.
let undoTimer = 0;
function leaveAll() {
  if (model.peers.length === 0 && !model.room) return;
  const left = model.peers;
  const room = model.room;
  if (room) forgetRoom();
  model.peers = [];
  model.peersSent = true;
  send(protocol.disconnectMessage());
  protocol.forgetRows(state);
  showRoom();
  showNotice(t("notice.left"));
  view.undo.hidden = false;
  clearTimeout(undoTimer);
  undoTimer = setTimeout(() => (view.undo.hidden = true), UNDO_MS);
  view.undo.onclick = () => {
    clearTimeout(undoTimer);
    view.undo.hidden = true;
    if (model.peers.length === 0) model.peers = left;
    if (room && !model.room) joinRoom(room, null);
    sendPeers();
    saveSession();
    showNotice(t("notice.rejoinedAll"));
    peersChanged();
  };
  saveSession();
  peersChanged();
}

// Gain and pan follow the slider while it moves, at most every OUTPUT_GAP_MS per peer. Mute and
// solo change the gain the engine is sent (mixer.js), a solo for every other peer as well.
const outputTimers = new Map();
const sentOutputs = new Map(); // kimlik -> { gain, pan } the engine was last sent
const ENGINE_DEFAULT_OUTPUT = { gain: 1, pan: 0 }; // a peer the engine makes plays at 0 dB, centre
function setPeerOutput(kimlik, key, value) {
  const peer = model.peers.find((entry) => entry.kimlik === kimlik);
  const target = peer ?? unlistedOutput(kimlik);
  target[key] = value;
  if (peer) saveSession();
  syncOutputs(protocol.currentRows(state, performance.now()));
  peersChanged();
}

function resetPeerOutput(kimlik) {
  setPeerOutput(kimlik, "gain", 1);
  setPeerOutput(kimlik, "pan", 0);
}

// Everyone in this instance's mix as the page sees it: the listed peers, then the ones the engine
// reports that this page did not add (for example after the page reloaded).
function mixPeers(rows) {
  const mix = model.peers.map((peer) => ({ kimlik: peer.kimlik, peer, output: peer }));
  const listed = new Set(mix.map((entry) => entry.kimlik));
  for (const row of rows.values()) {
    if (listed.has(row.kimlik) || mix.length >= protocol.MAX_PEERS) continue;
    mix.push({ kimlik: row.kimlik, peer: null, output: unlistedOutput(row.kimlik), row });
  }
  return mix;
}

// Sends every peer whose gain or pan, mute and solo applied, differs from what the engine was last
// sent: after a slider, a mute or a solo, and when the mix itself changed (a soloed peer removed,
// a peer the engine reports appeared).
function syncOutputs(rows) {
  const mix = mixPeers(rows);
  const outputs = mix.map((entry) => entry.output);
  for (const { kimlik, output } of mix) {
    const sent = sentOutputs.get(kimlik) ?? ENGINE_DEFAULT_OUTPUT;
    if (effectiveGain(output, outputs) !== sent.gain || output.pan !== sent.pan) queueOutput(kimlik, output);
  }
}

function queueOutput(kimlik, output) {
  const timer = outputTimers.get(kimlik) ?? { last: -Infinity, pending: null };
  outputTimers.set(kimlik, timer);
  const flush = () => {
    timer.pending = null;
    timer.last = performance.now();
    sendOutput(kimlik, output);
  };
  const wait = timer.last + OUTPUT_GAP_MS - performance.now();
  if (wait <= 0 && timer.pending === null) flush();
  else if (timer.pending === null) timer.pending = setTimeout(flush, Math.max(0, wait));
}

// What is sent is worked out when it goes, so a late flush carries the newest mute and solo.
function sendOutput(kimlik, output) {
  const outputs = mixPeers(protocol.currentRows(state, performance.now())).map((entry) => entry.output);
  const gain = effectiveGain(output, outputs.includes(output) ? outputs : [...outputs, output]);
  if (send(protocol.peerOutputMessage(kimlik, gain, output.pan))) sentOutputs.set(kimlik, { gain, pan: output.pan });
}

// Peers the engine reports that this page did not add.
const unlisted = new Map();
function unlistedOutput(kimlik) {
  if (!unlisted.has(kimlik)) unlisted.set(kimlik, { gain: 1, pan: 0, mute: false, solo: false });
  return unlisted.get(kimlik);
}

// The strips' entries; the engine's outputs are brought in line with the same mix on the way.
function peerEntries(rows) {
  syncOutputs(rows);
  return mixPeers(rows).map(({ kimlik, peer, output, row }) => ({
    kimlik,
    name: peer ? peer.name : kimlik,
    listed: peer !== null,
    room: peer?.oda ? roomName(model.room) : null,
    via: peer?.via ?? null,
    row: peer ? rows.get(kimlik) ?? null : row,
    gain: output.gain,
    pan: output.pan,
    mute: output.mute,
    solo: output.solo,
  }));
}

// ---- the room --------------------------------------------------------------------------------

const roomMixes = new Map(); // uye -> the mix of a member who went, for when it comes back
const retiredCards = new Set(); // relay ids of the room's members' earlier incarnations
let roomSent = ""; // the last room message this page sent on this connection
let leaveOwed = false; // the room was left while the plug-in could not be told
let roomNameTimer = 0;

function roomName(room) {
  return room?.ad || t("room.unnamed");
}

// The room message for what this participant is now; sent only when it says something new, as
// the engine puts a new card at once on each.
function sendRoom() {
  if (!model.room || !model.uye) return;
  const message = protocol.roomMessage(model.room, { ad: invite.cleanName(model.name), uye: model.uye, metronome: model.metronome });
  const text = JSON.stringify(message);
  if (text !== roomSent && send(message)) roomSent = text;
}

function sendRoomSoon() {
  clearTimeout(roomNameTimer);
  roomNameTimer = setTimeout(sendRoom, ROOM_NAME_GAP_MS);
}

function joinPastedRoom(room) {
  if (socket?.readyState !== WebSocket.OPEN || !sessionReady) return codeError(t("error.unreachable"));
  if (!model.hello) return codeError(t("error.noEngine"));
  codeError("");
  view.addCode.value = "";
  if (model.room?.oda === room.oda) return showNotice(t("notice.roomSame"));
  joinRoom(room, "notice.roomJoined");
}

// Joins `room` (a decoded room code), leaving the one this participant is in; its relay becomes the
// relay setting, which the room then keeps (the relay fields wait until the room is left).
// `noticeKey`: what to say, or null.
function joinRoom(room, noticeKey) {
  if (model.room) leaveRoom(false);
  leaveOwed = false;
  model.room = room;
  model.relay = { adres: room.aktarici, bilet: room.bilet };
  protocol.forgetRelay(state);
  state.roster = null;
  state.roomFull = null;
  roomError("");
  sendRoom();
  saveSession();
  showSettings();
  if (noticeKey) showNotice(t(noticeKey, { name: roomName(room) }));
}

// Out of the room: the engine is told, the members' strips go (their mixes are remembered).
function leaveRoom(say = true) {
  if (!model.room) return;
  forgetRoom();
  applyMembers([]);
  saveSession();
  showRoom();
  showRelayState();
  if (say) showNotice(t("notice.roomLeft"));
}

function forgetRoom() {
  leaveOwed = !send(protocol.leaveRoomMessage());
  model.room = null;
  roomSent = "";
  state.roster = null;
  state.roomFull = null;
}

function createRoom() {
  const adres = view.relayAddress.value.trim();
  const bilet = view.relayTicket.value.trim();
  if (socket?.readyState !== WebSocket.OPEN || !sessionReady) return roomError(t("error.unreachable"));
  if (!model.hello) return roomError(t("error.noEngine"));
  if (adres === "" || bilet === "") return roomError(t("room.needRelay"));
  const problem = relayFieldsError(adres, bilet);
  if (problem) return roomError(t(problem));
  const room = makeRoom(adres, bilet, view.roomName.value, (bytes) => crypto.getRandomValues(bytes));
  if (!room) return roomError(t("room.needRelay"));
  view.roomName.value = "";
  joinRoom(room, "notice.roomCreated");
}

// The code is a secret: it goes to the clipboard and is never shown or logged.
async function copyRoomCode() {
  if (!model.room) return;
  const code = encodeRoomCode(model.room);
  try {
    await navigator.clipboard.writeText(code);
    showNotice(t("notice.roomCopied"));
  } catch {
    showNotice(t(copyByHand(code) ? "notice.roomCopied" : "notice.roomCopyFailed"));
  }
}

// Where the clipboard interface is missing (some web views): a text area that is never seen,
// selected and copied, then removed.
function copyByHand(text) {
  const area = document.createElement("textarea");
  area.value = text;
  area.setAttribute("readonly", "");
  area.setAttribute("aria-hidden", "true");
  area.className = "visually-hidden";
  const focused = document.activeElement;
  document.body.append(area);
  area.select();
  let copied = false;
  try {
    copied = document.execCommand?.("copy") === true;
  } finally {
    area.remove();
    focused?.focus?.();
  }
  return copied;
}

function roomError(text) {
  view.roomError.textContent = text;
}

// The roster the instance last told: members added, restarted members moved to their new key and
// addresses, members who went taken out; the room's newest beat grid is taken up.
function onRoster() {
  if (!sessionReady) return;
  const self = { uye: model.uye, aktarma: model.hello?.aktarma, anahtar: model.hello?.anahtar };
  const cards = model.room && state.roster ? rooms.rosterCards(state.roster, self, retiredCards) : [];
  if (cards.length > 0) state.roomFull = null; // in after all
  applyMembers(cards);
  const winner = rooms.roomMetronome(model.metronome, cards);
  if (winner) adoptMetronome(winner, winner.ad || t("strip.unnamed"));
  showRoom();
}

// Said plainly, and where the room is shown, until the room lets this participant in or is left.
function onRoomFull() {
  if (!model.room) return;
  showNotice(t(`room.full.${state.roomFull}`), true);
  showRoom();
}

function applyMembers(cards) {
  const result = rooms.applyRoster(model.peers, cards, roomMixes, retiredCards);
  if (rooms.rosterChanged(result)) {
    for (const peer of result.removed) protocol.forgetRows(state, peer.kimlik);
    for (const { old } of result.rejoined) protocol.forgetRows(state, old);
    model.peers = result.peers;
    const named = (peer) => peer.name || t("strip.unnamed");
    const members = model.peers.filter((peer) => peer.oda).length;
    if (result.added.length > 1) showNotice(t("notice.members", { count: members }));
    else if (result.added.length === 1) showNotice(t("notice.memberJoined", { name: named(result.added[0]) }));
    else if (result.rejoined.length > 0) showNotice(t("notice.rejoined", { name: named(result.rejoined[0].peer) }));
    else if (result.removed.length > 0 && model.room) showNotice(t("notice.memberLeft", { name: named(result.removed[0]) }));
    sendPeers();
    saveSession();
    peersChanged();
  }
  if (result.full.length > 0) showNotice(t("notice.roomPeersFull"));
}

// The room line, and which of the room's controls show; while in a room the relay fields wait.
function showRoom() {
  const room = model.room;
  view.roomNew.hidden = room !== null;
  view.roomIn.hidden = room === null;
  const full = room ? state.roomFull : null;
  const members = model.peers.filter((peer) => peer.oda).length;
  let text = t("room.stateOff");
  if (full) text = t(`room.full.${full}`);
  else if (room) text = t("room.stateOn", { name: roomName(room), count: members });
  view.roomState.classList.toggle("error", Boolean(full));
  setText(view.roomState, text);
  for (const control of [view.relayAddress, view.relayTicket, view.relayApply]) control.disabled = room !== null;
  const help = room ? "relay.byRoom" : "relay.help";
  view.relayHelp.dataset.t = help;
  setText(view.relayHelp, t(help));
}

// ---- this instance ---------------------------------------------------------------------------

function updateOwnCode() {
  const code = model.hello
    ? invite.encodeInvite(invite.inviteFromHello(model.hello, model.name, model.metronome, model.uye))
    : "";
  if (view.ownCode.value !== code) view.ownCode.value = code;
  view.copy.disabled = code === "";
}

async function copyCode() {
  const code = view.ownCode.value;
  if (!code) return;
  try {
    await navigator.clipboard.writeText(code);
    showNotice(t("notice.copied"));
  } catch {
    view.ownCode.select();
    showNotice(t(document.execCommand?.("copy") ? "notice.copied" : "notice.copyFailed"));
  }
}

// `all`: the number fields too (a refused value stays in its field until it is mended).
function showMetronome(all = true) {
  const m = model.metronome;
  view.metroOn.checked = m.acik;
  if (all) {
    view.metroBpm.value = String(m.bpm);
    view.metroBeats.value = String(m.olcu);
    view.metroShift.value = String(m.kayma);
    for (const input of [view.metroBpm, view.metroBeats, view.metroShift]) input.setAttribute("aria-invalid", "false");
    $("metronome-error").textContent = "";
  }
  view.metroVolume.value = String(m.ses);
  view.metroVolume.setAttribute("aria-valuetext", `${Math.round(m.ses * 100)} %`);
  showBeat();
}

// The beat, seen: a light that flashes on every beat of the shared clock (the bar's first brighter)
// while the metronome is on and the page can be seen.
let beatTimer = 0;
function showBeat() {
  const m = model.metronome;
  const light = $("metronome-beat");
  const wanted = m.acik && document.visibilityState === "visible";
  if (!wanted) {
    clearInterval(beatTimer);
    beatTimer = 0;
    light.dataset.beat = "";
    return;
  }
  if (beatTimer) return;
  beatTimer = setInterval(() => {
    const period = 60000 / model.metronome.bpm;
    const since = Date.now() - model.metronome.baslangic - model.metronome.kayma;
    const beat = Math.floor(since / period);
    const lit = since - beat * period < Math.min(120, period / 2);
    const first = ((beat % model.metronome.olcu) + model.metronome.olcu) % model.metronome.olcu === 0;
    light.dataset.beat = lit ? (first ? "bar" : "beat") : "";
  }, 20);
}

// A value outside its range is refused, and said so, rather than quietly moved into it; the field
// keeps what was typed until it is mended.
const refusals = [];
function readNumber(input, low, high, fallback, whole, field) {
  const value = Number(input.value);
  const ok = input.value !== "" && Number.isFinite(value) && value >= low && value <= high && (!whole || Number.isInteger(value));
  input.setAttribute("aria-invalid", String(!ok));
  if (!ok) {
    refusals.push(t("metro.refused", { field: t(field), value: input.value || "—", low: formatNumber(low), high: formatNumber(high) }));
    return fallback;
  }
  return value;
}

function metronomeChanged() {
  const m = model.metronome;
  refusals.length = 0;
  const bpm = readNumber(view.metroBpm, 30, 300, m.bpm, false, "metro.bpm");
  const olcu = readNumber(view.metroBeats, 1, 12, m.olcu, true, "metro.beats");
  // A new tempo or metre is the newest grid: peers who paste this code take it over.
  if (bpm !== m.bpm || olcu !== m.olcu) m.degisim = Date.now();
  Object.assign(m, {
    acik: view.metroOn.checked,
    bpm,
    olcu,
    ses: readNumber(view.metroVolume, 0, 1.5, m.ses, false, "metro.volume"),
    kayma: readNumber(view.metroShift, -1000, 1000, m.kayma, true, "metro.shift"),
  });
  saveSession();
  showMetronome(refusals.length === 0);
  $("metronome-error").textContent = refusals.join(" ");
  send(protocol.metronomeMessage(m));
  sendRoom();
  updateOwnCode();
}

function relayActive() {
  return model.relay.adres !== "" && model.relay.bilet !== "";
}

function applyRelay() {
  if (model.room) return; // the room keeps its relay
  const adres = view.relayAddress.value.trim();
  const bilet = view.relayTicket.value.trim();
  const problem = relayFieldsError(adres, bilet);
  const error = problem ? t(problem) : "";
  if (error) {
    showRelayState(error, true);
    return;
  }
  model.relay = { adres, bilet: bilet.toLowerCase() };
  saveSession();
  send(protocol.relayMessage(model.relay.adres, model.relay.bilet));
  protocol.forgetRelay(state); // it described the old setting
  showRelayState();
  showNotice(t(relayActive() ? "notice.relayOn" : "notice.relayOff"));
}

let relayError = ""; // what is wrong with the fields, shown until the next apply

function showRelayState(error = "", isError = false) {
  relayError = isError ? error : "";
  showRelayHealth();
}

// The relay line: a fault in the fields, else the setting and, once the plug-in has told, how its
// registration stands (told once a second while a relay is set).
const RELAY_TEXTS = { kayit_bekliyor: "relay.registering", kayitli: "relay.registered", yanit_yok: "relay.noAnswer" };

function showRelayHealth() {
  const health = relayActive() ? protocol.currentRelay(state, performance.now()) : null;
  const address = model.relay.adres;
  let text = relayActive() ? t("relay.stateOn", { address }) : t("relay.stateOff");
  if (health) text = t(RELAY_TEXTS[health.durum], { address, seconds: protocol.relaySilentSeconds(health) });
  view.relayState.classList.toggle("error", relayError !== "" || health?.durum === "yanit_yok");
  setText(view.relayState, relayError || text);
  // Said aloud when the state changes, not at every second the no-answer count goes up.
  const said = relayError || `${relayActive() ? address : ""} ${health?.durum ?? ""}`;
  if (said !== relaySaid) {
    relaySaid = said;
    setText($("relay-announce"), relayError || text);
  }
}
let relaySaid = "";

// A notice says what just happened and goes after a few seconds.
const NOTICE_MS = 5000;
let noticeTimer = 0;

function showNotice(text, lasting = false) {
  view.notice.textContent = text;
  clearTimeout(noticeTimer);
  if (text && !lasting) noticeTimer = setTimeout(() => (view.notice.textContent = ""), NOTICE_MS);
}

// ---- sign-in ---------------------------------------------------------------------------------

const origin = signin.serviceOrigin(globalThis.VARNIK_SERVICE_ORIGIN);
let signinRun = null; // AbortController of the flow in progress
let session = null; // tokens of this run of the page, never stored

async function startSignin() {
  if (signinRun) {
    signinRun.abort();
    return;
  }
  const post = signin.pagePoster(globalThis);
  if (!post) {
    view.signinState.textContent = t("signin.noWindow");
    return;
  }
  signinRun = new AbortController();
  view.signin.textContent = t("signin.cancel");
  const result = await signin.runSignin({
    origin,
    post,
    fetch: globalThis.fetch.bind(globalThis),
    sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
    random: Math.random,
    getRandomValues: (bytes) => crypto.getRandomValues(bytes),
    signal: signinRun.signal,
    onStep: (step) => {
      view.signinState.textContent = t(step === "starting" ? "signin.starting" : "signin.waiting");
    },
  });
  signinRun = null;
  view.signin.textContent = t("signin.button");
  if (result.outcome === "done") {
    session = result.tokens;
    view.signin.hidden = true;
  }
  view.signinState.textContent = t(`signin.${result.outcome}`);
}

// ---- drawing ---------------------------------------------------------------------------------

const grid = new PeerGrid($("peer-grid"), $("peers-empty"), {
  gain: (kimlik, value) => setPeerOutput(kimlik, "gain", value),
  pan: (kimlik, value) => setPeerOutput(kimlik, "pan", value),
  mute: (kimlik, on) => setPeerOutput(kimlik, "mute", on),
  solo: (kimlik, on) => setPeerOutput(kimlik, "solo", on),
  reset: resetPeerOutput,
  remove: removePeer,
});
const scope = new Scope($("scope"));
const inputMeter = new LevelMeter(view.inputMeter, view.inputDb);
const peersMeter = new LevelMeter(view.peersMeter, view.peersDb);
let lastFrame = performance.now();
let staleCheckDue = false;

// Frames come when a message, a timer or the user changed something; none while the page is hidden.
const frames = new FrameScheduler({
  request: (callback) => requestAnimationFrame(callback),
  visible: () => document.visibilityState === "visible",
  draw: frame,
});

// Draws what changed since the last frame; true while a meter still falls or new samples wait for
// the scope's next turn.
function frame(now) {
  const elapsed = Math.min(now - lastFrame, MAX_FRAME_GAP_MS);
  lastFrame = now;

  let more = inputMeter.draw(state.inputLevel, elapsed, now);
  more = peersMeter.draw(state.peerLevel, elapsed, now) || more;

  const rows = protocol.currentRows(state, now);
  if (peersDirty || staleCheckDue) {
    peersDirty = false;
    staleCheckDue = false;
    const entries = peerEntries(rows);
    grid.render(entries);
    setText(view.peerCount, t("peers.count", { count: entries.length, max: protocol.MAX_PEERS }));
  }
  more = grid.drawLevels((kimlik) => rows.get(kimlik)?.tepe ?? 0, elapsed) || more;
  more = scope.draw(state.taps, now) || more;
  return more;
}

// Hidden (the editor closed and parked, or a browser tab in the background), the page draws nothing
// and the taps stop; the status keeps coming, once a second, so the page is current when it shows
// again.
function visibilityChanged() {
  const visible = document.visibilityState === "visible";
  console.log(visible ? "Sayfa gorunur: cizim ve dokunma akislari suruyor." : "Sayfa gizli: cizim ve dokunma akislari durdu.");
  updateTaps();
  showBeat();
  if (visible) peersChanged();
}

// ---- start -----------------------------------------------------------------------------------

// The page's texts in the session's language (the browser's until one is chosen).
function showLanguage() {
  setLanguage(model.language ?? globalThis.navigator?.language);
  document.documentElement.lang = language();
  document.title = t("page.title");
  translateDocument(document);
  view.language.value = language();
  const env = globalThis.VARNIK_ENV;
  const version = globalThis.VARNIK_VST_VERSION;
  $("build").textContent =
    typeof env === "string" && typeof version === "string" ? t("build", { env, version }) : t("build.unknown");
  if (view.signin.isConnected && !signinRun) view.signin.textContent = t("signin.button");
}

// Every control shows the session's value.
function showSettings() {
  if (view.name.value !== model.name) view.name.value = model.name;
  view.send.checked = model.sending;
  view.latency.value = String(model.latencyMode);
  view.relayAddress.value = model.relay.adres;
  view.relayTicket.value = model.relay.bilet;
  showMetronome();
  showRelayState();
  showRoom();
  updateOwnCode();
}

function start() {
  showLanguage();
  showSettings();

  view.name.addEventListener("input", () => {
    model.name = view.name.value;
    saveSession();
    updateOwnCode();
    sendRoomSoon();
  });
  view.language.addEventListener("change", () => {
    model.language = view.language.value;
    showLanguage();
    showSettings();
    saveSession();
    peersChanged();
  });
  view.copy.addEventListener("click", copyCode);
  view.ownCode.addEventListener("focus", () => view.ownCode.select());
  view.addPeer.addEventListener("click", addPeer);
  view.addCode.addEventListener("keydown", (event) => {
    if (event.key === "Enter") addPeer();
  });
  view.addCode.addEventListener("input", () => codeError(""));
  view.send.addEventListener("change", () => {
    model.sending = view.send.checked;
    send(protocol.sendMessage(model.sending));
    saveSession();
  });
  view.latency.addEventListener("change", () => {
    model.latencyMode = Number(view.latency.value);
    saveSession();
    send(protocol.latencyModeMessage(model.latencyMode));
  });
  for (const input of [view.metroOn, view.metroBpm, view.metroBeats, view.metroVolume, view.metroShift]) {
    input.addEventListener("change", metronomeChanged);
  }
  view.relayApply.addEventListener("click", applyRelay);
  for (const input of [view.relayAddress, view.relayTicket]) {
    input.addEventListener("keydown", (event) => {
      if (event.key === "Enter") applyRelay();
    });
  }
  view.leaveAll.addEventListener("click", leaveAll);
  view.roomCreate.addEventListener("click", createRoom);
  view.roomName.addEventListener("keydown", (event) => {
    if (event.key === "Enter") createRoom();
  });
  view.roomCopy.addEventListener("click", copyRoomCode);
  view.roomLeave.addEventListener("click", () => leaveRoom());
  document.addEventListener("visibilitychange", visibilityChanged);
  window.addEventListener("resize", () => frames.wake());
  setInterval(() => {
    staleCheckDue = true;
    frames.wake();
  }, STALE_CHECK_MS);

  // Signing in needs the plug-in's window (its message channel starts the receiver and opens the
  // browser); a page shown in a browser of its own does without.
  if (origin && signin.pagePoster(globalThis)) {
    view.signin.hidden = false;
    view.signin.addEventListener("click", startSignin);
  } else {
    view.signin.remove();
  }

  connect();
  frames.wake();
}

start();
