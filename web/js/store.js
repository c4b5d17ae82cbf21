// The page's store: what the user chose (the session the instance keeps), what the connection
// brought, and what the page shows of it, changed only by events (protocol messages, user actions,
// timers). Each event gives back the effects to run: messages to send, timers to start, a
// reconnect. The session is saved whenever what it keeps has changed. No DOM here.
//
// Effects: { type: "send", message } (an object to send as JSON, or a text), { type: "timer", name,
// key, id, ms } (dispatch { type: "timer", name, key, id } after ms), { type: "connectLater", ms },
// { type: "reconnect" } (close the connection; it comes back), { type: "clearField", field },
// { type: "log", level, text }.

import * as invite from "./invite.js";
import { effectiveGain } from "./mixer.js";
import { SILENT_AFTER_MS, peerState, quality } from "./peer_state.js";
import * as protocol from "./protocol.js";
import { relayFieldsError } from "./relay_fields.js";
import * as rooms from "./room.js";
import { decodeRoomCode, encodeRoomCode, makeRoom } from "./room_code.js";
import * as sessions from "./session.js";

export const RETRY_FIRST_MS = 500;
export const RETRY_LAST_MS = 8000;
export const OUTPUT_GAP_MS = 50; // gain and pan go out at most 20 times a second per peer
export const ENGINE_RECHECK_MS = 5000;
export const SESSION_GAP_MS = 250; // the session goes to the instance at most four times a second
export const GONE_AFTER_FAILURES = 4; // a browser tab whose instance ended stops hoping after these
export const UNDO_MS = 5000;
export const ROOM_NAME_GAP_MS = 500; // a name being typed reaches the room's card once typing pauses
export const NOTICE_MS = 5000; // a notice says what just happened and goes after this
export const EVENTS_KEPT = 8; // the last notices, kept in a small list
export const CLIP_HOLD_MS = 3000; // the clip light stays lit this long after the mix reached full scale
// Each status moves a strip's latency figure this far towards the newest estimate, so that the
// figure stays steady while the estimate wanders by a few milliseconds from second to second.
export const LATENCY_SMOOTHING = 0.25;

const ENGINE_DEFAULT_OUTPUT = { gain: 1, pan: 0 }; // a peer the engine makes plays at 0 dB, centre
// Messages that change nothing the session keeps: the session is not looked at after them.
const PASSING = new Set(["level", "tap", "peer_level", "status", "relay", "refusal"]);

// A text to show later in the page's language: its key in the string table, and its placeholders
// (a placeholder may itself be { t: key }).
const unnamed = { t: "strip.unnamed" };
const peerName = (peer) => peer.name || unnamed;
export const roomLabel = (room) => room?.ad || { t: "room.unnamed" };

export class Store {
  // config: { address (shown in the connection line), canReopen (the editor's window can open the
  //   page again: a browser tab never gives up), random (fills a byte array, crypto.getRandomValues),
  //   now, wall (the page's and the system's clocks in ms, for events that bring none), visible
  //   (whether the page can be seen at the start) }.
  // Any thread of the page; allocates.
  constructor({ address = "", canReopen = false, random, now = () => 0, wall = () => Date.now(), visible = true } = {}) {
    this.config = { address, canReopen, random, now, wall };
    this.state = {
      wire: protocol.createState(),
      // What the user chose (the session). Peers: { kimlik, name, uye, invite, gain, pan, mute,
      // solo, oda (a member of the room), via }.
      model: {
        ...sessions.emptyModel(wall()),
        peersSent: false, // once the page has given a list, a reconnect gives it again (even empty)
        hello: null, // the last greeting that came with an engine
      },
      // Whether this connection has brought the instance's session: until then the page neither
      // saves its own (it would overwrite the instance's) nor steers the engine.
      sessionReady: false,
      connection: { name: "connecting", retryMs: RETRY_FIRST_MS, open: false, wasOpen: false, failures: 0, shownRetryMs: 0 },
      visible,
      tapsOn: null, // what the plug-in was last told about the taps (and being seen) on this connection
      engineRecheckAt: 0,
      notice: null, // { key, params, lasting }
      events: [], // the last EVENTS_KEPT notices, newest first: { key, params, at (system clock, ms) }
      codeError: "", // keys of the string table, "" for none
      roomError: "",
      relayError: "",
      metroRefusals: [], // [{ field, value, low, high }]
      metroInvalid: [], // the metronome's fields whose last value was refused
      undo: null, // what can still be undone: { peers, room } everyone left, or { peer, index } one removed
      roomSent: "", // the last room message this page sent on this connection
      roomSaid: "off", // how the room stood when the page last said so (see roomStanding)
      leaveOwed: false, // the room was left while the plug-in could not be told
      roomMixes: new Map(), // uye -> the mix of a member who went, for when it comes back
      retiredCards: new Set(), // relay ids of the room's members' earlier incarnations
      sentOutputs: new Map(), // kimlik -> { gain, pan } the engine was last sent
      masterSent: { db: null, last: -Infinity }, // the master level the engine was last sent, and when
      clipLit: false, // the mix reached full scale within CLIP_HOLD_MS
      latency: new Map(), // kimlik -> the smoothed latency estimate of a connected peer (ms)
      quality: new Map(), // kimlik -> "good", "shaky" or "bad" since the status before
      rowsBefore: new Map(), // the rows of the status before
      outputTimers: new Map(), // kimlik -> { last, pending }
      unlisted: new Map(), // kimlik -> the mix of a peer the engine reports that this page did not add
      timers: new Map(), // name/key -> id of the timer that counts
      timerSeq: 0,
      sessionSeen: "", // the session as last looked at
      version: 0, // counts events that may change what the page shows besides its meters
      settingsVersion: 0, // counts the times every control is to show the session's value again
    };
    this.state.sessionSeen = sessionText(this.state.model);
  }

  // Applies `event` ({ type, ... }; `now` and `wall` when it has its own clock) and gives back the
  // new state and the effects to run, in order. Any thread of the page; allocates.
  dispatch(event) {
    this.fx = [];
    this.now = event.now ?? this.config.now();
    this.wall = event.wall ?? this.config.wall();
    const s = this.state;
    const kind = this.handle(event);
    if (!PASSING.has(kind)) this.sessionChanged();
    this.syncOutputs(protocol.currentRows(s.wire, this.now));
    if (kind !== "level" && kind !== "tap" && kind !== "peer_level") s.version += 1;
    const effects = this.fx;
    this.fx = [];
    return { state: s, effects };
  }

  handle(event) {
    const s = this.state;
    switch (event.type) {
      case "connecting":
        s.connection.name = "connecting";
        return null;
      case "open":
        this.opened();
        return null;
      case "closed":
        this.closed();
        return null;
      case "connectFailed":
        this.retryLater();
        return null;
      case "message":
        return this.receive(event.data);
      case "masterLevel":
        s.model.masterDb = clampDb(Number(event.db));
        this.queueMaster();
        return null;
      case "limiter":
        s.model.limiter = Boolean(event.on);
        this.send(protocol.limiterMessage(s.model.limiter));
        return null;
      case "visibility":
        s.visible = event.visible;
        this.log("log", event.visible ? "Sayfa gorunur: cizim ve dokunma akislari suruyor." : "Sayfa gizli: cizim ve dokunma akislari durdu.");
        this.updateTaps();
        return null;
      case "tick":
        return "tick";
      case "timer":
        if (this.timerDue(event)) this.timerFired(event);
        return null;
      case "name":
        s.model.name = String(event.value);
        this.sendRoomSoon();
        return null;
      case "language":
        s.model.language = event.value;
        s.settingsVersion += 1;
        s.metroRefusals = [];
        s.metroInvalid = [];
        s.relayError = "";
        return null;
      case "addCode":
        this.addCode(String(event.text));
        return null;
      case "codeInput":
        s.codeError = "";
        return null;
      case "sending":
        s.model.sending = Boolean(event.on);
        this.send(protocol.sendMessage(s.model.sending));
        return null;
      case "uncompressed":
        s.model.uncompressed = Boolean(event.on);
        this.send(protocol.uncompressedMessage(s.model.uncompressed));
        return null;
      case "latencyMode":
        s.model.latencyMode = Number(event.value);
        this.send(protocol.latencyModeMessage(s.model.latencyMode));
        return null;
      case "metronome":
        this.metronomeChanged(event);
        return null;
      case "applyRelay":
        this.applyRelay(String(event.adres), String(event.bilet));
        return null;
      case "leaveAll":
        this.leaveAll();
        return null;
      case "undo":
        this.undoLeave();
        return null;
      case "createRoom":
        this.createRoom(String(event.adres), String(event.bilet), String(event.name ?? ""));
        return null;
      case "leaveRoom":
        this.leaveRoom();
        return null;
      case "peerOutput":
        this.setPeerOutput(event.kimlik, event.key, event.value);
        return null;
      case "moveBus":
        this.moveBus(event.kimlik, Number(event.cikis));
        return null;
      case "resetPeer":
        this.setPeerOutput(event.kimlik, "gain", 1);
        this.setPeerOutput(event.kimlik, "pan", 0);
        return null;
      case "removePeer":
        this.removePeer(event.kimlik);
        return null;
      case "closeArdourHint":
        s.model.ardourHintClosed = true;
        return null;
      case "copied":
        if (event.what === "room") this.notice(event.ok ? "notice.roomCopied" : "notice.roomCopyFailed");
        else this.notice(event.ok ? "notice.copied" : "notice.copyFailed");
        return null;
      default:
        return null;
    }
  }

  // ---- effects ---------------------------------------------------------------------------------

  // Sends `message` while the connection is open; false otherwise (nothing goes).
  send(message) {
    if (!this.state.connection.open) return false;
    this.fx.push({ type: "send", message });
    return true;
  }

  log(level, text) {
    this.fx.push({ type: "log", level, text });
  }

  // A timer per name and key; starting it again replaces the one that counts.
  startTimer(name, ms, key = "") {
    const s = this.state;
    s.timerSeq += 1;
    s.timers.set(`${name}/${key}`, s.timerSeq);
    this.fx.push({ type: "timer", name, key, id: s.timerSeq, ms });
  }

  stopTimer(name, key = "") {
    this.state.timers.delete(`${name}/${key}`);
  }

  timerPending(name, key = "") {
    return this.state.timers.has(`${name}/${key}`);
  }

  timerDue({ name, key = "", id }) {
    const slot = `${name}/${key}`;
    if (this.state.timers.get(slot) !== id) return false;
    this.state.timers.delete(slot);
    return true;
  }

  timerFired({ name, key }) {
    const s = this.state;
    if (name === "session") this.saveNow();
    else if (name === "notice") s.notice = null;
    else if (name === "undo") s.undo = null;
    else if (name === "roomName") this.sendRoom();
    else if (name === "output") this.flushOutput(key);
    else if (name === "master") this.sendMaster();
    else if (name === "clip") s.clipLit = false;
  }

  notice(key, params = {}, lasting = false) {
    const s = this.state;
    s.notice = key ? { key, params, lasting } : null;
    const last = s.events[0];
    if (key && !(last?.key === key && JSON.stringify(last.params) === JSON.stringify(params))) {
      s.events = [{ key, params, at: this.wall }, ...s.events].slice(0, EVENTS_KEPT);
    }
    if (key && !lasting) this.startTimer("notice", NOTICE_MS);
    else this.stopTimer("notice");
  }

  noticeIs(key) {
    return this.state.notice?.key === key;
  }

  // ---- connection ------------------------------------------------------------------------------

  opened() {
    const c = this.state.connection;
    Object.assign(c, { retryMs: RETRY_FIRST_MS, open: true, wasOpen: true, failures: 0, name: "open" });
    this.log("log", `Kontrol baglantisi acildi: ${this.config.address}`);
    this.showReachable(true);
    this.updateTaps();
  }

  closed() {
    const s = this.state;
    const c = s.connection;
    c.open = false;
    s.tapsOn = null;
    s.sessionReady = false;
    s.roomSent = "";
    protocol.resetConnection(s.wire);
    s.relayError = "";
    if (c.wasOpen) this.log("warn", `Kontrol baglantisi kapandi: ${this.config.address}`);
    else c.failures += 1;
    c.wasOpen = false;
    // What the page knew of the instance is gone with it: no code to hand out, nothing to add to.
    s.model.hello = null;
    this.showReachable(false);
    this.retryLater();
  }

  retryLater() {
    const c = this.state.connection;
    // A browser tab's instance that ended never comes back on its port (a new one gets new ports);
    // only the editor's button opens a page that reaches it.
    const gone = c.failures >= GONE_AFTER_FAILURES && !this.config.canReopen;
    if (gone) {
      c.name = "gone";
      if (this.noticeIs("notice.unreachable")) this.notice("");
    } else {
      c.name = "closed";
      c.shownRetryMs = c.retryMs;
    }
    this.fx.push({ type: "connectLater", ms: c.retryMs });
    c.retryMs = Math.min(c.retryMs * 2, RETRY_LAST_MS);
  }

  // Without the plug-in the page hands out no code and adds nobody: it says so and reconnects.
  showReachable(reachable) {
    if (!reachable) {
      this.state.codeError = "";
      this.notice("notice.unreachable", {}, true);
    } else if (this.noticeIs("notice.unreachable")) {
      this.notice("");
    }
  }

  // After every (re)connection the engine hears the session's settings again; the peer list needs
  // the greeting too, because the address chosen for each peer depends on this engine's addresses.
  restoreSettings() {
    const s = this.state;
    const { model } = s;
    this.send(protocol.sendMessage(model.sending));
    this.send(protocol.latencyModeMessage(model.latencyMode));
    this.send(protocol.uncompressedMessage(model.uncompressed));
    this.send(protocol.metronomeMessage(model.metronome));
    this.sendMaster();
    this.send(protocol.limiterMessage(model.limiter));
    // In a room the room sets the relay. A room left while the plug-in could not be reached is left now.
    if (model.room) this.sendRoom();
    else if (s.leaveOwed) s.leaveOwed = !this.send(protocol.leaveRoomMessage());
    if (!model.room && relayActive(model)) this.send(protocol.relayMessage(model.relay.adres, model.relay.bilet));
    if (model.hello && (model.peers.length > 0 || model.peersSent)) this.sendPeers();
  }

  // The oscilloscope's taps run, and the status comes at full rate, only while the page can be seen
  // (a parked editor's page is hidden).
  updateTaps() {
    const s = this.state;
    const wanted = s.visible;
    if (s.tapsOn === wanted) return;
    if (
      this.send(protocol.visibilityMessage(wanted)) &&
      this.send(protocol.inputTapMessage(wanted)) &&
      this.send(protocol.outputTapMessage(wanted))
    ) {
      s.tapsOn = wanted;
    }
  }

  // The greeting said there was no engine, yet engine status arrives: it has started since. Only a
  // new connection brings its greeting (key and ports), so reconnect.
  engineAppeared() {
    const s = this.state;
    if (this.now < s.engineRecheckAt || !s.connection.open) return;
    s.engineRecheckAt = this.now + ENGINE_RECHECK_MS;
    s.connection.retryMs = RETRY_FIRST_MS;
    this.fx.push({ type: "reconnect" });
  }

  receive(data) {
    const s = this.state;
    const kind = protocol.applyMessage(s.wire, data, this.now);
    if (kind === null) return null;
    if (kind === "session") this.onSession(s.wire.session);
    else if (kind === "refusal") this.log("warn", `Eklenti mesaji reddetti: ${s.wire.refusal.mesaj}: ${s.wire.refusal.neden}`);
    else if (kind === "hello") this.onHello(s.wire.hello);
    else if (kind === "peer_level" && !s.wire.hello?.engine) this.engineAppeared();
    else if (kind === "roster") this.onRoster();
    else if (kind === "roomFull") this.onRoomFull();
    else if (kind === "status") this.onStatus();
    else if (kind === "relay") this.sayRoom();
    return kind;
  }

  // The clip light, held for a few seconds from the last status that says the mix clipped; each
  // connected peer's latency figure, smoothed.
  onStatus() {
    const s = this.state;
    if (s.wire.mix?.kirpti) {
      s.clipLit = true;
      this.startTimer("clip", CLIP_HOLD_MS);
    }
    const seen = new Set();
    for (const row of s.wire.rows.values()) {
      const estimate = liveLatency(row);
      if (estimate === null) continue;
      seen.add(row.kimlik);
      const before = s.latency.get(row.kimlik);
      s.latency.set(row.kimlik, before === undefined ? estimate : before + LATENCY_SMOOTHING * (estimate - before));
    }
    for (const kimlik of s.latency.keys()) if (!seen.has(kimlik)) s.latency.delete(kimlik);
    s.quality = new Map();
    for (const row of s.wire.rows.values()) {
      const heard = row.alinan > 0 && !(row.sessizlik_ms >= SILENT_AFTER_MS);
      const grade = heard ? quality(s.rowsBefore.get(row.kimlik), row) : null;
      if (grade) s.quality.set(row.kimlik, grade);
    }
    s.rowsBefore = s.wire.rows;
    // The engine says where each peer plays (it may not have granted what was asked): that is the
    // bus the session keeps, so a peer that comes back asks for it again.
    let moved = false;
    for (const peer of s.model.peers) {
      const cikis = s.wire.rows.get(peer.kimlik)?.cikis;
      if (protocol.isOutputBus(cikis) && peer.cikis !== cikis) {
        peer.cikis = cikis;
        moved = true;
      }
    }
    if (moved) this.sessionChanged();
  }

  // Asks the engine to play `kimlik` on output bus `cikis` (1 … 16); a bus another peer has is
  // refused there, and the next status tells where the peer is.
  moveBus(kimlik, cikis) {
    if (!protocol.isOutputBus(cikis)) return;
    const sent = this.state.sentOutputs.get(kimlik) ?? ENGINE_DEFAULT_OUTPUT;
    this.send(protocol.peerOutputMessage(kimlik, sent.gain, sent.pan, cikis));
  }

  // The room is announced as joined once its relay confirmed this participant, and a relay that
  // does not answer is said where the musician looks, until it answers or the room is left.
  sayRoom() {
    const s = this.state;
    const standing = roomStanding(s, this.now);
    if (standing === s.roomSaid) return;
    const before = s.roomSaid;
    s.roomSaid = standing;
    const name = roomLabel(s.model.room);
    if (standing === "in") this.notice("notice.roomIn", { name });
    else if (standing === "noRelay") this.notice("notice.roomNoRelay", { name }, true);
    else if (before === "noRelay" && this.noticeIs("notice.roomNoRelay")) this.notice("");
  }

  // The master level follows its slider as the peers' gains do, at most every OUTPUT_GAP_MS.
  queueMaster() {
    if (this.timerPending("master")) return;
    const wait = this.state.masterSent.last + OUTPUT_GAP_MS - this.now;
    if (wait <= 0) this.sendMaster();
    else this.startTimer("master", wait);
  }

  sendMaster() {
    const sent = this.state.masterSent;
    const db = this.state.model.masterDb;
    if (this.send(protocol.masterLevelMessage(db))) Object.assign(sent, { db, last: this.now });
  }

  onHello(hello) {
    const { model } = this.state;
    if (!hello.engine) {
      model.hello = null;
      this.notice("notice.noEngine");
      return;
    }
    if (this.noticeIs("notice.noEngine")) this.notice("");
    if (model.hello && model.hello.anahtar !== hello.anahtar && model.peers.length > 0) this.notice("notice.keyChanged");
    model.hello = hello;
    // The participant id is the engine's, made from its key; a fresh key means the peers need our new code.
    sessions.adoptParticipantId(model, hello);
    if (hello.yeni_kimlik && model.peers.length > 0) this.notice("notice.newIdentity", {}, true);
    if (this.state.sessionReady && (model.peers.length > 0 || model.peersSent)) this.sendPeers();
  }

  // ---- the session -----------------------------------------------------------------------------

  // The instance keeps what the user chose; every change goes to it, a few times a second at most.
  sessionChanged() {
    const s = this.state;
    const text = sessionText(s.model);
    if (text === s.sessionSeen) return;
    s.sessionSeen = text;
    if (s.sessionReady && !this.timerPending("session")) this.startTimer("session", SESSION_GAP_MS);
  }

  saveNow() {
    if (!this.state.sessionReady) return;
    const message = sessions.sessionMessage(this.state.model);
    if (message === null) this.notice("notice.sessionTooLarge");
    else this.send(message);
  }

  // The instance's session, right after the greeting or when another page of the instance changed
  // it. The first of a connection also steers the engine; later ones only redraw (the page that
  // changed them has steered it).
  onSession(session) {
    const s = this.state;
    const { model } = s;
    const first = !s.sessionReady;
    s.sessionReady = true;
    if (!first) s.roomSent = ""; // another page of the instance may have sent the room since
    let needCodes = [];
    let needRoom = false;
    if (session !== null) {
      const restored = sessions.modelFromSession(session, this.wall);
      needCodes = restored.needCodes;
      needRoom = restored.needRoom;
      for (const key of Object.keys(restored.model)) model[key] = restored.model[key];
      s.sessionSeen = sessionText(model); // what the instance has already
    }
    if (!sessions.adoptParticipantId(model, s.wire.hello) && !model.uye)
      model.uye = sessions.newParticipantId(this.config.random);
    s.settingsVersion += 1;
    s.metroRefusals = [];
    s.metroInvalid = [];
    s.relayError = "";
    // Stays until something else is said: the musician has codes to ask for.
    if (needCodes.length > 0) this.notice("notice.needCodes", { names: needCodes.join(", ") }, true);
    else if (needRoom) this.notice("notice.needRoom", {}, true);
    else if (s.wire.hello?.yeni_kimlik && model.peers.length > 0) this.notice("notice.newIdentity", {}, true);
    if (first) this.restoreSettings();
    // A roster that came before the session (or with the first one) is applied to what it restored.
    if (first && s.wire.roster) this.onRoster();
  }

  // ---- peers -----------------------------------------------------------------------------------

  sendPeers() {
    const { model } = this.state;
    if (!model.hello) return;
    const list = model.peers.map((peer) => {
      const via = invite.chooseAddress(model.hello, peer.invite);
      peer.via = via;
      const { anahtar, aktarma, blok_us, uye } = peer.invite;
      return { kimlik: peer.kimlik, ip: via.ip, port: via.port, anahtar, aktarma, blok_us, uye, cikis: peer.cikis };
    });
    if (!this.send(protocol.peersMessage(list))) return;
    model.peersSent = true;
    // The engine has just (re)made these peers: each hears its output again, mute and solo applied.
    for (const peer of model.peers) this.sendOutput(peer.kimlik, peer);
  }

  reachable() {
    return this.state.connection.open && this.state.sessionReady;
  }

  // An invite code adds (or updates) a peer; a room code pasted in the same field joins its room.
  addCode(text) {
    const s = this.state;
    const { model } = s;
    const decoded = invite.decodeInvite(text);
    if (!decoded.ok) {
      const room = decodeRoomCode(text);
      if (room.ok) return this.joinPastedRoom(room.room);
      // A room code with broken fields says so; anything else is told as an invite code would be.
      if (decoded.error === invite.InviteError.format && room.error === invite.InviteError.fields) {
        this.log("warn", `Oda kodu reddedildi: ${room.error} (${text.length} karakter)`);
        s.codeError = "error.roomFields";
        return;
      }
      this.log("warn", `Davet kodu reddedildi: ${decoded.error} (${text.length} karakter)`);
      s.codeError = `error.${decoded.error}`;
      return;
    }
    const theirs = decoded.invite;
    const mine = model.hello;
    if (!this.reachable()) return (s.codeError = "error.unreachable");
    if (!mine) return (s.codeError = "error.noEngine");
    if (theirs.anahtar === mine.anahtar || theirs.aktarma === mine.aktarma || (theirs.uye && theirs.uye === model.uye))
      return (s.codeError = "error.own");
    const { peer: existing, rejoined, refused } = sessions.peerForInvite(model.peers, theirs);
    if (refused) return (s.codeError = "error.uye");
    if (!existing && model.peers.length >= protocol.MAX_PEERS) return (s.codeError = "error.full");

    const name = theirs.ad || unnamed;
    if (existing) {
      // The same musician: a restart gave them a new relay id; their strip keeps its levels.
      if (rejoined) protocol.forgetRows(s.wire, existing.kimlik);
      Object.assign(existing, { kimlik: theirs.aktarma, name: theirs.ad, uye: theirs.uye ?? existing.uye, invite: theirs });
      this.notice(rejoined ? "notice.rejoined" : "notice.updated", { name });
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
      this.notice("notice.added", { name });
    }
    s.codeError = "";
    this.fx.push({ type: "clearField", field: "addCode" });
    if (invite.prefersTheirMetronome(model.metronome, theirs.metronom)) this.adoptMetronome(theirs, name);
    this.sendPeers();
  }

  adoptMetronome(theirs, name) {
    const s = this.state;
    const { bpm, olcu, baslangic, degisim } = theirs.metronom;
    Object.assign(s.model.metronome, { bpm, olcu, baslangic, degisim });
    s.metroRefusals = [];
    s.metroInvalid = [];
    s.settingsVersion += 1;
    this.send(protocol.metronomeMessage(s.model.metronome));
    this.sendRoom();
    this.notice("notice.metronome", { name, bpm: Math.round(bpm), beats: olcu });
  }

  removePeer(kimlik) {
    const s = this.state;
    const { model } = s;
    const index = model.peers.findIndex((peer) => peer.kimlik === kimlik);
    const name = index >= 0 ? peerName(model.peers[index]) : kimlik;
    if (index >= 0) {
      // Taken back within UNDO_MS, the peer comes back where it was, with its mix.
      s.undo = { peer: model.peers[index], index };
      this.startTimer("undo", UNDO_MS);
      model.peers.splice(index, 1);
    }
    this.send(protocol.disconnectMessage(kimlik));
    protocol.forgetRows(s.wire, kimlik);
    this.notice("notice.removed", { name });
    // A member's card left out while this peer was listed from its invite code now has its strip.
    if (model.room && s.wire.roster) this.onRoster();
  }

  // Leaving everyone, the room too, can be undone for a few seconds: the peers come back as they
  // were, and the room is joined again. So can removing one peer.
  leaveAll() {
    const s = this.state;
    const { model } = s;
    if (model.peers.length === 0 && !model.room) return;
    const left = model.peers;
    const room = model.room;
    if (room) this.forgetRoom();
    model.peers = [];
    model.peersSent = true;
    this.send(protocol.disconnectMessage());
    protocol.forgetRows(s.wire);
    this.notice("notice.left");
    s.undo = { peers: left, room };
    this.startTimer("undo", UNDO_MS);
  }

  undoLeave() {
    const s = this.state;
    const { model } = s;
    if (!s.undo) return;
    const { peers, room, peer, index } = s.undo;
    s.undo = null;
    this.stopTimer("undo");
    if (peer) return this.undoRemove(peer, index);
    if (model.peers.length === 0) model.peers = peers;
    if (room && !model.room) this.joinRoom(room, null);
    this.sendPeers();
    this.notice("notice.rejoinedAll");
  }

  undoRemove(peer, index) {
    const { model } = this.state;
    // Someone else may have taken its place meanwhile (the same code pasted again, a member's card).
    const back = model.peers.some((other) => other.kimlik === peer.kimlik || (peer.uye && other.uye === peer.uye));
    if (back || model.peers.length >= protocol.MAX_PEERS || (peer.oda && !model.room)) return;
    model.peers.splice(Math.min(index, model.peers.length), 0, peer);
    this.sendPeers();
    this.notice("notice.rejoinedOne", { name: peerName(peer) });
  }

  // Gain and pan follow the slider while it moves, at most every OUTPUT_GAP_MS per peer. Mute and
  // solo change the gain the engine is sent (mixer.js), a solo for every other peer as well.
  setPeerOutput(kimlik, key, value) {
    if (!["gain", "pan", "mute", "solo"].includes(key)) return;
    const peer = this.state.model.peers.find((entry) => entry.kimlik === kimlik);
    const target = peer ?? this.unlistedOutput(kimlik);
    target[key] = value;
  }

  // Sends every peer whose gain or pan, mute and solo applied, differs from what the engine was last
  // sent: after a slider, a mute or a solo, and when the mix itself changed (a soloed peer removed,
  // a peer the engine reports appeared).
  syncOutputs(rows) {
    const mix = mixPeers(this.state, rows);
    const outputs = mix.map((entry) => entry.output);
    for (const { kimlik, output } of mix) {
      const sent = this.state.sentOutputs.get(kimlik) ?? ENGINE_DEFAULT_OUTPUT;
      if (effectiveGain(output, outputs) !== sent.gain || output.pan !== sent.pan) this.queueOutput(kimlik);
    }
  }

  queueOutput(kimlik) {
    const timers = this.state.outputTimers;
    const timer = timers.get(kimlik) ?? { last: -Infinity };
    timers.set(kimlik, timer);
    if (this.timerPending("output", kimlik)) return;
    const wait = timer.last + OUTPUT_GAP_MS - this.now;
    if (wait <= 0) this.flushOutput(kimlik);
    else this.startTimer("output", wait, kimlik);
  }

  // What is sent is worked out when it goes, so a late flush carries the newest mute and solo.
  flushOutput(kimlik) {
    const timer = this.state.outputTimers.get(kimlik);
    if (timer) timer.last = this.now;
    const entry = mixPeers(this.state, protocol.currentRows(this.state.wire, this.now)).find((e) => e.kimlik === kimlik);
    this.sendOutput(kimlik, entry?.output ?? this.unlistedOutput(kimlik));
  }

  sendOutput(kimlik, output) {
    const outputs = mixPeers(this.state, protocol.currentRows(this.state.wire, this.now)).map((entry) => entry.output);
    const gain = effectiveGain(output, outputs.includes(output) ? outputs : [...outputs, output]);
    if (this.send(protocol.peerOutputMessage(kimlik, gain, output.pan))) this.state.sentOutputs.set(kimlik, { gain, pan: output.pan });
  }

  unlistedOutput(kimlik) {
    return unlistedOutput(this.state, kimlik);
  }

  // ---- the room --------------------------------------------------------------------------------

  // The room message for what this participant is now; sent only when it says something new, as
  // the engine puts a new card at once on each.
  sendRoom() {
    const s = this.state;
    const { model } = s;
    if (!model.room || !model.uye) return;
    const message = protocol.roomMessage(model.room, { ad: invite.cleanName(model.name), uye: model.uye, metronome: model.metronome });
    const text = JSON.stringify(message);
    if (text !== s.roomSent && this.send(message)) s.roomSent = text;
  }

  sendRoomSoon() {
    this.startTimer("roomName", ROOM_NAME_GAP_MS);
  }

  joinPastedRoom(room) {
    const s = this.state;
    if (!this.reachable()) return (s.codeError = "error.unreachable");
    if (!s.model.hello) return (s.codeError = "error.noEngine");
    s.codeError = "";
    this.fx.push({ type: "clearField", field: "addCode" });
    if (s.model.room?.oda === room.oda) return this.notice("notice.roomSame");
    this.joinRoom(room, "notice.roomJoined");
  }

  // Joins `room` (a decoded room code), leaving the one this participant is in; its relay becomes the
  // relay setting, which the room then keeps (the relay fields wait until the room is left).
  // `noticeKey`: what to say, or null.
  joinRoom(room, noticeKey) {
    const s = this.state;
    const { model } = s;
    if (model.room) this.leaveRoom(false);
    s.leaveOwed = false;
    model.room = room;
    model.relay = { adres: room.aktarici, bilet: room.bilet };
    protocol.forgetRelay(s.wire);
    s.wire.roster = null;
    s.wire.roomFull = null;
    s.roomError = "";
    s.roomSaid = "joining";
    this.sendRoom();
    s.settingsVersion += 1;
    s.relayError = "";
    if (noticeKey) this.notice(noticeKey, { name: roomLabel(room) });
  }

  // Out of the room: the engine is told, the members' strips go (their mixes are remembered).
  leaveRoom(say = true) {
    const s = this.state;
    if (!s.model.room) return;
    this.forgetRoom();
    this.applyMembers([]);
    s.relayError = "";
    if (say) this.notice("notice.roomLeft");
  }

  forgetRoom() {
    const s = this.state;
    s.leaveOwed = !this.send(protocol.leaveRoomMessage());
    s.model.room = null;
    s.roomSent = "";
    s.roomSaid = "off";
    if (this.noticeIs("notice.roomNoRelay")) this.notice("");
    s.wire.roster = null;
    s.wire.roomFull = null;
  }

  createRoom(adresText, biletText, name) {
    const s = this.state;
    const adres = adresText.trim();
    const bilet = biletText.trim();
    if (!this.reachable()) return (s.roomError = "error.unreachable");
    if (!s.model.hello) return (s.roomError = "error.noEngine");
    if (adres === "" || bilet === "") return (s.roomError = "room.needRelay");
    const problem = relayFieldsError(adres, bilet);
    if (problem) return (s.roomError = problem);
    const room = makeRoom(adres, bilet, name, this.config.random);
    if (!room) return (s.roomError = "room.needRelay");
    this.fx.push({ type: "clearField", field: "roomName" });
    this.joinRoom(room, "notice.roomCreated");
  }

  // The roster the instance last told: members added, restarted members moved to their new key and
  // addresses, members who went taken out; the room's newest beat grid is taken up.
  onRoster() {
    const s = this.state;
    const { model } = s;
    if (!s.sessionReady) return;
    const self = { uye: model.uye, aktarma: model.hello?.aktarma, anahtar: model.hello?.anahtar };
    const cards = model.room && s.wire.roster ? rooms.rosterCards(s.wire.roster, self, s.retiredCards) : [];
    if (cards.length > 0) s.wire.roomFull = null; // in after all
    this.applyMembers(cards);
    const winner = rooms.roomMetronome(model.metronome, cards);
    if (winner) this.adoptMetronome(winner, winner.ad || unnamed);
  }

  // Said plainly, and where the room is shown, until the room lets this participant in or is left.
  onRoomFull() {
    if (!this.state.model.room) return;
    this.notice(`room.full.${this.state.wire.roomFull}`, {}, true);
  }

  applyMembers(cards) {
    const s = this.state;
    const { model } = s;
    const result = rooms.applyRoster(model.peers, cards, s.roomMixes, s.retiredCards);
    if (rooms.rosterChanged(result)) {
      for (const peer of result.removed) protocol.forgetRows(s.wire, peer.kimlik);
      for (const { old } of result.rejoined) protocol.forgetRows(s.wire, old);
      model.peers = result.peers;
      const members = model.peers.filter((peer) => peer.oda).length;
      if (result.added.length > 1) this.notice("notice.members", { count: members });
      else if (result.added.length === 1) this.notice("notice.memberJoined", { name: peerName(result.added[0]) });
      else if (result.rejoined.length > 0) this.notice("notice.rejoined", { name: peerName(result.rejoined[0].peer) });
      else if (result.removed.length > 0 && model.room) this.notice("notice.memberLeft", { name: peerName(result.removed[0]) });
      this.sendPeers();
    }
    if (result.full.length > 0) this.notice("notice.roomPeersFull");
  }

  // ---- settings --------------------------------------------------------------------------------

  // A value outside its range is refused, and said so, rather than quietly moved into it; the field
  // keeps what was typed until it is mended. fields: { acik, bpm, olcu, ses, kayma } as typed.
  metronomeChanged(fields) {
    const s = this.state;
    const m = s.model.metronome;
    const refusals = [];
    const invalid = [];
    const read = (field, text, low, high, fallback, whole) => {
      const typed = String(text ?? "");
      const value = Number(typed);
      const ok = typed !== "" && Number.isFinite(value) && value >= low && value <= high && (!whole || Number.isInteger(value));
      if (ok) return value;
      refusals.push({ field, value: typed, low, high });
      invalid.push(field);
      return fallback;
    };
    const bpm = read("metro.bpm", fields.bpm, 30, 300, m.bpm, false);
    const olcu = read("metro.beats", fields.olcu, 1, 12, m.olcu, true);
    // A new tempo or metre is the newest grid: peers who paste this code take it over.
    if (bpm !== m.bpm || olcu !== m.olcu) m.degisim = this.wall;
    Object.assign(m, {
      acik: Boolean(fields.acik),
      bpm,
      olcu,
      ses: read("metro.volume", fields.ses, 0, 1.5, m.ses, false),
      kayma: read("metro.shift", fields.kayma, -1000, 1000, m.kayma, true),
    });
    s.metroRefusals = refusals;
    s.metroInvalid = invalid;
    if (refusals.length === 0) s.settingsVersion += 1;
    this.send(protocol.metronomeMessage(m));
    this.sendRoom();
  }

  applyRelay(adresText, biletText) {
    const s = this.state;
    const { model } = s;
    if (model.room) return; // the room keeps its relay
    const adres = adresText.trim();
    const bilet = biletText.trim();
    const problem = relayFieldsError(adres, bilet);
    if (problem) {
      s.relayError = problem;
      return;
    }
    s.relayError = "";
    model.relay = { adres, bilet: bilet.toLowerCase() };
    this.send(protocol.relayMessage(model.relay.adres, model.relay.bilet));
    protocol.forgetRelay(s.wire); // it described the old setting
    this.notice(relayActive(model) ? "notice.relayOn" : "notice.relayOff");
  }
}

// ---- what the views read -----------------------------------------------------------------------

const clampDb = (db) => (Number.isFinite(db) ? Math.min(protocol.MASTER_DB_HIGH, Math.max(protocol.MASTER_DB_LOW, db)) : 0);

// A peer's latency estimate while it is heard and its round trip has been measured, else null.
function liveLatency(row) {
  if (!(row.alinan > 0) || !(row.rtt_ms > 0) || row.sessizlik_ms >= SILENT_AFTER_MS) return null;
  return protocol.estimatedLatencyMs(row);
}

function sessionText(model) {
  return JSON.stringify(sessions.sessionFromModel(model));
}

// Whether the page shows its hint that the host keeps its own shortcut keys: in a host whose name
// says it is Ardour, once the session is known, until the hint is dismissed.
export function ardourHintShown(state) {
  return state.sessionReady && /ardour/i.test(state.wire.hello?.daw ?? "") && !state.model.ardourHintClosed;
}

export function relayActive(model) {
  return model.relay.adres !== "" && model.relay.bilet !== "";
}

function unlistedOutput(state, kimlik) {
  if (!state.unlisted.has(kimlik)) state.unlisted.set(kimlik, { gain: 1, pan: 0, mute: false, solo: false });
  return state.unlisted.get(kimlik);
}

// Everyone in this instance's mix as the page sees it: the listed peers, then the ones the engine
// reports that this page did not add (for example after the page reloaded).
function mixPeers(state, rows) {
  const mix = state.model.peers.map((peer) => ({ kimlik: peer.kimlik, peer, output: peer }));
  const listed = new Set(mix.map((entry) => entry.kimlik));
  for (const row of rows.values()) {
    if (listed.has(row.kimlik) || mix.length >= protocol.MAX_PEERS) continue;
    mix.push({ kimlik: row.kimlik, peer: null, output: unlistedOutput(state, row.kimlik), row });
  }
  return mix;
}

// The strips' entries at `now`: { kimlik, name, listed, room (the room's label for a member, else
// null), via, row, reachable (whether the instance can be reached: without it nothing the strip
// says is current and nothing it does arrives), latencyMs (smoothed, null while unknown), quality
// ("good", "shaky", "bad", null while unknown), gain, pan, mute, solo }.
export function stripEntries(state, now) {
  const rows = protocol.currentRows(state.wire, now);
  return mixPeers(state, rows).map(({ kimlik, peer, output, row }) => ({
    kimlik,
    name: peer ? peer.name : kimlik,
    listed: peer !== null,
    room: peer?.oda ? roomLabel(state.model.room) : null,
    via: peer?.via ?? null,
    row: peer ? rows.get(kimlik) ?? null : row,
    reachable: state.connection.open,
    latencyMs: state.latency.get(kimlik) ?? null,
    quality: state.quality.get(kimlik) ?? null,
    gain: output.gain,
    pan: output.pan,
    mute: output.mute,
    solo: output.solo,
  }));
}

// This instance's invite code, "" while there is no engine to reach.
export function ownCode(state) {
  const { model } = state;
  return model.hello ? invite.encodeInvite(invite.inviteFromHello(model.hello, model.name, model.metronome, model.uye)) : "";
}

// The relay registers every 5 s and each REGISTER it takes is confirmed at once; no confirmation for
// longer than this and the relay has most likely gone (the engine keeps its route a while longer).
export const RELAY_LATE_MS = 7000;

// How the relay setting stands at `now`: { durum, seconds }, durum one of "off" (none set), "set"
// (the instance has not told yet), "kayit_bekliyor", "kayitli", "gecikti" (registered, but the
// confirmations stopped coming) and "yanit_yok"; seconds without an answer.
export function relayStanding(state, now) {
  if (!relayActive(state.model)) return { durum: "off", seconds: 0 };
  const health = protocol.currentRelay(state.wire, now);
  if (!health) return { durum: "set", seconds: 0 };
  const seconds = protocol.relaySilentSeconds(health);
  if (health.durum === "kayitli" && health.son_kayit_ms !== null && health.son_kayit_ms > RELAY_LATE_MS) return { durum: "gecikti", seconds };
  return { durum: health.durum, seconds };
}

// How the room stands at `now`, for the room line: "off" (in none), "full.uyeler" or "full.odalar"
// (the relay would not let this participant in), "joining" (its relay has not confirmed yet), "in",
// or "noRelay" (its relay does not answer: a wrong code, a refused ticket, a relay gone).
export function roomStanding(state, now) {
  if (!state.model.room) return "off";
  if (state.wire.roomFull) return `full.${state.wire.roomFull}`;
  const { durum } = relayStanding(state, now);
  if (durum === "kayitli") return "in";
  if (durum === "gecikti" || durum === "yanit_yok") return "noRelay";
  return "joining";
}

// The room's code (a secret: for the clipboard only), "" outside a room.
export function roomCode(state) {
  return state.model.room ? encodeRoomCode(state.model.room) : "";
}

// The other members of the room at `now`: the ones the page lists, but none whose strip says it
// is lost (it stopped, and its card has not lapsed yet).
export function memberCount(state, now) {
  const rows = protocol.currentRows(state.wire, now);
  return state.model.peers.filter((peer) => peer.oda && peerState(rows.get(peer.kimlik), 0, now).state !== "lost").length;
}
