// The page drawn from the store's state: the top bar, this instance's panel, the room and relay
// lines, the meters, the scope and the peer grid. The views never change the state: what the user
// does goes to the controller's handlers. Texts are looked up at drawing time, so a language
// switch redraws every one of them.

import * as protocol from "../protocol.js";
import { ardourHintShown, memberCount, ownCode, relayStanding, roomLabel, roomStanding, stripEntries } from "../store.js";
import { formatNumber, language, setLanguage, t, translateDocument } from "../strings.js";
import { setText } from "./dom.js";
import { gainDb } from "./format.js";
import { LevelMeter, Scope } from "./meters.js";
import { PeerGrid } from "./peers.js";

const MAX_FRAME_GAP_MS = 100; // meters fall from the last frame, not from before an idle spell
const STALE_CHECK_MS = 1000; // status rows go stale when the plug-in stops sending them

// The relay's registration as the plug-in tells it, in words.
const RELAY_TEXTS = {
  off: "relay.stateOff",
  set: "relay.stateOn",
  kayit_bekliyor: "relay.registering",
  kayitli: "relay.registered",
  gecikti: "relay.noAnswer",
  yanit_yok: "relay.noAnswer",
};

// A text the store keeps as { key, params }; a placeholder may itself be { t: key }, numbers are
// written the language's way.
export function say(key, params = {}) {
  const filled = {};
  for (const [name, value] of Object.entries(params)) {
    if (typeof value === "object" && value !== null && typeof value.t === "string") filled[name] = t(value.t);
    else if (typeof value === "number") filled[name] = formatNumber(value);
    else filled[name] = value;
  }
  return t(key, filled);
}

const labelText = (label) => (typeof label === "string" ? label : say(label.t));

export class PageView {
  // doc: the document; handlers: the peer strips' ({ gain, pan, mute, solo, reset, remove }, each
  // with the peer's kimlik first); environment: { browserLanguage, env, version, address, onLanguage
  // (after the texts changed language) }. The page's thread; allocates.
  constructor(doc, handlers, environment) {
    const $ = (id) => doc.getElementById(id);
    this.doc = doc;
    this.environment = environment;
    this.$ = $;
    this.view = {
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
      uncompressed: $("uncompressed-toggle"),
      metroOn: $("metronome-on"),
      metroBpm: $("metronome-bpm"),
      metroBeats: $("metronome-beats"),
      metroVolume: $("metronome-volume"),
      metroShift: $("metronome-shift"),
      metroError: $("metronome-error"),
      metroBeat: $("metronome-beat"),
      relayAddress: $("relay-address"),
      relayTicket: $("relay-ticket"),
      relayApply: $("relay-apply"),
      relayState: $("relay-state"),
      relayAnnounce: $("relay-announce"),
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
      ardourHint: $("ardour-hint"),
      language: $("language"),
      peerCount: $("peer-count"),
      build: $("build"),
      events: $("events"),
      eventsSummary: $("events-summary"),
      eventList: $("event-list"),
      clip: $("peers-clip"),
      reduction: $("peers-reduction"),
      master: $("master-level"),
      masterDb: $("master-db"),
      limiter: $("limiter-on"),
    };
    this.grid = new PeerGrid($("peer-grid"), $("peers-empty"), handlers);
    this.scope = new Scope($("scope"));
    this.inputMeter = new LevelMeter($("input-meter"), $("input-db"));
    this.peersMeter = new LevelMeter($("peers-meter"), $("peers-db"));
    this.beat = new BeatLight(this.view.metroBeat);
    this.lastFrame = -Infinity;
    this.language = null; // the language the texts are in
    this.drawnVersion = -1;
    this.drawnSettings = -1;
    this.strippedAt = -Infinity;
    this.written = new Map(); // control -> the value last written into it
    this.relaySaid = "";
  }

  // Draws what changed since the last frame at `now`; true while a meter still falls or new samples
  // wait for the scope's next turn.
  frame(state, now) {
    const elapsed = Math.min(now - this.lastFrame, MAX_FRAME_GAP_MS);
    this.lastFrame = now;
    const { wire } = state;
    let more = this.inputMeter.draw(wire.inputLevel, elapsed, now);
    // The mix the instance plays, after its master level and limiter; from an instance that does not
    // tell it, the loudest peer.
    more = this.peersMeter.draw(wire.peerLevel, elapsed, now) || more;
    // Everything else only when an event may have changed it, and once a second for rows going stale.
    if (state.version !== this.drawnVersion || now - this.strippedAt >= STALE_CHECK_MS) {
      this.drawnVersion = state.version;
      this.strippedAt = now;
      this.render(state, now);
    }
    const rows = protocol.currentRows(wire, now);
    more = this.grid.drawLevels((kimlik) => rows.get(kimlik)?.tepe ?? 0, elapsed) || more;
    more = this.scope.draw(wire.taps, now) || more;
    return more;
  }

  render(state, now) {
    const { view } = this;
    const { model } = state;
    const renamed = this.showLanguage(model.language ?? this.environment.browserLanguage);
    const all = renamed || state.settingsVersion !== this.drawnSettings;
    this.drawnSettings = state.settingsVersion;

    const c = state.connection;
    view.connection.dataset.state = c.name;
    const seconds = formatNumber(c.shownRetryMs / 1000, c.shownRetryMs < 1000 ? 1 : 0);
    setText(view.connection, t(`conn.${c.name}`, { seconds }));
    const where = t("conn.address", { address: this.environment.address });
    if (view.connection.title !== where) view.connection.title = where;
    setText(view.notice, state.notice ? say(state.notice.key, state.notice.params) : "");
    this.showEvents(state.events, renamed);
    if (view.undo.hidden !== (state.undo === null)) view.undo.hidden = state.undo === null;
    const hint = ardourHintShown(state);
    if (view.ardourHint.hidden === hint) view.ardourHint.hidden = !hint;
    for (const control of [view.addCode, view.addPeer, view.roomCreate]) control.disabled = !c.open;
    setText(view.codeError, state.codeError ? t(state.codeError) : "");
    setText(view.roomError, state.roomError ? t(state.roomError) : "");

    const code = ownCode(state);
    if (view.ownCode.value !== code) view.ownCode.value = code;
    view.copy.disabled = code === "";

    this.put(view.name, model.name, all);
    this.put(view.send, model.sending, all, "checked");
    this.put(view.latency, String(model.latencyMode), all);
    this.put(view.uncompressed, model.uncompressed, all, "checked");
    this.put(view.relayAddress, model.relay.adres, all);
    this.put(view.relayTicket, model.relay.bilet, all);
    this.showMix(state, now, all);
    this.showMetronome(state, all);
    this.showRelay(state, now);
    this.showRoom(state, now);

    const entries = stripEntries(state, now).map((entry) => ({ ...entry, room: entry.room === null ? null : labelText(entry.room) }));
    this.grid.render(entries);
    setText(view.peerCount, t("peers.count", { count: entries.length, max: protocol.MAX_PEERS }));
  }

  // The last notices, newest first, with the time each was said.
  showEvents(events, renamed) {
    const { view, doc } = this;
    if (view.events.hidden !== (events.length === 0)) view.events.hidden = events.length === 0;
    setText(view.eventsSummary, t("events.title", { count: events.length }));
    if (events === this.eventsShown && !renamed) return;
    this.eventsShown = events;
    const clock = new Intl.DateTimeFormat(language() === "tr" ? "tr-TR" : "en-GB", { hour: "2-digit", minute: "2-digit", second: "2-digit" });
    view.eventList.replaceChildren(
      ...events.map(({ key, params, at }) => {
        const item = doc.createElement("li");
        const time = doc.createElement("time");
        time.dateTime = new Date(at).toISOString();
        time.textContent = clock.format(at);
        item.append(time, doc.createTextNode(say(key, params)));
        return item;
      }),
    );
  }

  // Writes `value` into a control when it differs from what was last written there (or `all`), so
  // a field the user is changing keeps what is in it until the state says something new.
  put(control, value, all, property = "value") {
    if (!all && this.written.get(control) === value) return;
    this.written.set(control, value);
    if (control[property] !== value) control[property] = value;
  }

  // The page's texts in `wanted` (the session's language, the browser's until one is chosen); true
  // when they changed.
  showLanguage(wanted) {
    setLanguage(wanted);
    if (this.language === language()) return false;
    this.language = language();
    const { doc, view, environment } = this;
    doc.documentElement.lang = language();
    doc.title = t("page.title");
    translateDocument(doc);
    view.language.value = language();
    const { env, version } = environment;
    const known = typeof env === "string" && typeof version === "string";
    view.build.textContent = known ? t("build", { version }) : t("build.unknown");
    view.build.title = known ? env : "";
    environment.onLanguage?.();
    return true;
  }

  // The peers' mix: the clip light, the limiter's gain reduction while it works, the master level.
  showMix(state, now, all) {
    const { view } = this;
    const { model } = state;
    const lit = String(state.clipLit);
    if (view.clip.dataset.lit !== lit) view.clip.dataset.lit = lit;
    setText(view.clip, t(state.clipLit ? "mix.clipLit" : "mix.clip"));
    const reduction = protocol.currentMix(state.wire, now)?.azaltma_db ?? 0;
    setText(view.reduction, model.limiter && reduction >= 0.05 ? t("mix.reduction", { db: formatNumber(reduction, 1) }) : "");
    this.put(view.master, String(model.masterDb), all);
    this.put(view.limiter, model.limiter, all, "checked");
    const level = gainDb(10 ** (model.masterDb / 20));
    setText(view.masterDb, level);
    if (view.master.getAttribute("aria-valuetext") !== level) view.master.setAttribute("aria-valuetext", level);
  }

  showMetronome(state, all) {
    const { view } = this;
    const m = state.model.metronome;
    this.put(view.metroOn, m.acik, all, "checked");
    this.put(view.metroBpm, String(m.bpm), all);
    this.put(view.metroBeats, String(m.olcu), all);
    this.put(view.metroShift, String(m.kayma), all);
    this.put(view.metroVolume, String(m.ses), all);
    const invalid = new Set(state.metroInvalid);
    const fields = [[view.metroBpm, "metro.bpm"], [view.metroBeats, "metro.beats"], [view.metroVolume, "metro.volume"], [view.metroShift, "metro.shift"]];
    for (const [input, field] of fields) {
      const value = String(invalid.has(field));
      if (input.getAttribute("aria-invalid") !== value) input.setAttribute("aria-invalid", value);
    }
    const refused = state.metroRefusals.map(({ field, value, low, high }) =>
      t("metro.refused", { field: t(field), value: value || "—", low: formatNumber(low), high: formatNumber(high) }));
    setText(view.metroError, refused.join(" "));
    view.metroVolume.setAttribute("aria-valuetext", `${Math.round(m.ses * 100)} %`);
    this.beat.show(m, state.visible);
  }

  // The relay line: a fault in the fields, else the setting and, once the plug-in has told, how its
  // registration stands (told once a second while a relay is set).
  showRelay(state, now) {
    const { view } = this;
    const { model } = state;
    const { durum, seconds } = relayStanding(state, now);
    const address = model.relay.adres;
    const text = t(RELAY_TEXTS[durum], { address, seconds });
    const error = state.relayError ? t(state.relayError) : "";
    view.relayState.classList.toggle("error", error !== "" || durum === "yanit_yok" || durum === "gecikti");
    setText(view.relayState, error || text);
    // Said aloud when the state changes, not at every second the no-answer count goes up.
    const said = error || `${durum === "off" ? "" : address} ${durum}`;
    if (said !== this.relaySaid) {
      this.relaySaid = said;
      setText(view.relayAnnounce, error || text);
    }
  }

  // The room line, and which of the room's controls show; while in a room the relay fields wait.
  showRoom(state, now) {
    const { view } = this;
    const { room } = state.model;
    view.roomNew.hidden = room !== null;
    view.roomIn.hidden = room === null;
    // The room is said to be joined only once its relay has confirmed this participant.
    const standing = roomStanding(state, now);
    const name = labelText(roomLabel(room));
    const { seconds } = relayStanding(state, now);
    const texts = {
      off: () => t("room.stateOff"),
      joining: () => t("room.joining", { name }),
      in: () => t("room.stateOn", { name, count: memberCount(state, now) }),
      noRelay: () => t("room.noRelay", { name, address: state.model.relay.adres, seconds }),
    };
    const text = texts[standing]?.() ?? t(`room.${standing}`);
    view.roomState.classList.toggle("error", standing.startsWith("full.") || standing === "noRelay");
    setText(view.roomState, text);
    for (const control of [view.relayAddress, view.relayTicket, view.relayApply]) control.disabled = room !== null;
    const help = room ? "relay.byRoom" : "relay.help";
    view.relayHelp.dataset.t = help;
    setText(view.relayHelp, t(help));
  }

  // What the metronome's fields hold now, for the store's "metronome" event.
  metronomeFields() {
    const { view } = this;
    return { acik: view.metroOn.checked, bpm: view.metroBpm.value, olcu: view.metroBeats.value, ses: view.metroVolume.value, kayma: view.metroShift.value };
  }
}

// The beat, seen: a light that flashes on every beat of the shared clock (the bar's first brighter)
// while the metronome is on and the page can be seen.
class BeatLight {
  constructor(light) {
    this.light = light;
    this.timer = 0;
    this.metronome = null;
  }

  show(metronome, visible) {
    this.metronome = metronome;
    if (!(metronome.acik && visible)) {
      clearInterval(this.timer);
      this.timer = 0;
      this.light.dataset.beat = "";
      return;
    }
    if (this.timer) return;
    this.timer = setInterval(() => {
      const m = this.metronome;
      const period = 60000 / m.bpm;
      const since = Date.now() - m.baslangic - m.kayma;
      const beat = Math.floor(since / period);
      const lit = since - beat * period < Math.min(120, period / 2);
      const first = ((beat % m.olcu) + m.olcu) % m.olcu === 0;
      this.light.dataset.beat = lit ? (first ? "bar" : "beat") : "";
    }, 20);
  }
}
