// The peer grid: 16 fixed slots, a strip per peer. A peer keeps its slot while it stays, so strips
// never move when others come and go; slots after the last strip are left out, so that the grid
// is only as long as its strips (it wraps them into as many columns as fit and scrolls).

import { silencedBy } from "../mixer.js";
import { isConnected, peerState } from "../peer_state.js";
import { MAX_OUTPUT_BUS, MAX_PEERS } from "../protocol.js";
import { language, t } from "../strings.js";
import { el, setAttr, setText } from "./dom.js";
import * as format from "./format.js";
import { fallingLevel } from "./meters.js";

// Read in pairs across the strip: timing on the left, counters on the right. Timing is shown only
// while the peer is connected (`live`), and the RTT only once it has been measured.
const rttMeasured = (row) => row?.rtt_ms > 0;
// Each with a tooltip that says what it counts.
const STATS = [
  ["rtt_ms", "strip.rtt", (row, live) => format.rtt(live && rttMeasured(row) ? row.rtt_ms : null)],
  ["alinan", "strip.received", (row) => format.count(row?.alinan)],
  ["titreme_ms", "strip.jitter", (row, live) => format.ms(live ? row?.titreme_ms : null)],
  ["kayip", "strip.lost", (row) => format.count(row?.kayip)],
  ["gecikme_ms", "strip.buffer", (row, live) => format.ms(live ? row?.gecikme_ms : null, 0)],
  ["gizlenen", "strip.concealed", (row) => format.count(row?.gizlenen)],
  ["sessizlik_ms", "strip.silence", (row) => format.silence(row?.sessizlik_ms)],
  ["bosalma", "strip.underruns", (row) => format.count(row?.bosalma)],
  ["kurtarilan", "strip.restored", (row) => format.count(row?.kurtarilan)],
];
// Strips go compact when more than fit the grid whole, and never before there are this many.
const COMPACT_AFTER = 4;
const ROOMY_STRIP_HEIGHT = 215; // a full strip's height, its name on two lines
const QUALITY_TEXT = { good: "strip.quality.good", shaky: "strip.quality.shaky", bad: "strip.quality.bad" };

export class PeerGrid {
  // handlers: { gain(kimlik, value), pan(kimlik, value), mute(kimlik, on), solo(kimlik, on),
  //   reset(kimlik) (gain to 1, pan to 0), remove(kimlik) }
  constructor(grid, emptyNote, handlers) {
    this.grid = grid;
    this.handlers = handlers;
    this.emptyNote = emptyNote;
    this.slots = [];
    this.strips = new Map(); // kimlik -> strip record
    for (let i = 0; i < MAX_PEERS; i += 1) {
      const slot = el("div", { className: "slot" });
      grid.append(slot);
      this.slots.push(slot);
    }
  }

  // entries: [{ kimlik, name, listed, room, via, row, latencyMs, gain, pan, mute, solo }], at most
  // MAX_PEERS (latencyMs: the smoothed estimate, null while unknown);
  // `room`: the name of the room a member came with (its strip goes with its card, so it has no
  // remove button), null for others.
  render(entries) {
    const wanted = new Set(entries.map((entry) => entry.kimlik));
    for (const [kimlik, strip] of this.strips) {
      if (wanted.has(kimlik)) continue;
      strip.root.remove();
      this.slots[strip.slot].classList.remove("taken");
      this.strips.delete(kimlik);
    }
    for (const entry of entries) {
      let strip = this.strips.get(entry.kimlik);
      if (!strip) {
        const slot = this.slots.findIndex((node) => !node.classList.contains("taken"));
        if (slot < 0) continue;
        strip = this.build(entry.kimlik, slot);
        this.strips.set(entry.kimlik, strip);
      }
      update(strip, entry, silencedBy(entry, entries), Date.now());
      showBus(strip, entry, entries);
    }
    let last = -1;
    for (const strip of this.strips.values()) last = Math.max(last, strip.slot);
    this.slots.forEach((slot, i) => {
      if (slot.hidden !== i > last) slot.hidden = i > last;
    });
    this.emptyNote.hidden = this.strips.size > 0;
    this.grid.classList.toggle("compact", this.strips.size > this.roomyStrips());
  }

  // How many full strips the grid shows without scrolling (at least COMPACT_AFTER): more peers than
  // that and the strips go compact. The grid's size does not depend on its strips, so this settles.
  roomyStrips() {
    const gap = 8; // the full grid's (the compact one's is smaller: reading it would flip back and forth)
    const width = parseFloat(getComputedStyle(this.grid).getPropertyValue("--strip-width")) || 220;
    const columns = Math.max(1, Math.floor((this.grid.clientWidth + gap) / (width + gap)));
    const rows = Math.floor((this.grid.clientHeight + gap) / (ROOMY_STRIP_HEIGHT + gap));
    return Math.max(COMPACT_AFTER, columns * rows);
  }

  // Per-peer levels from peakOf(kimlik) (linear; the engine measures each peer after its gain, so a
  // strip shows its peer as this instance plays it: after gain, mute and solo), drawn with the other
  // meters `elapsedMs` after the last frame; true while one of them is still falling.
  drawLevels(peakOf, elapsedMs) {
    let falling = false;
    for (const [kimlik, strip] of this.strips) {
      const peak = peakOf(kimlik);
      const value = fallingLevel(strip.level, peak, elapsedMs);
      if (value !== strip.level) {
        strip.level = value;
        strip.meter.value = value;
      }
      falling ||= value > format.meterPosition(peak);
    }
    return falling;
  }

  build(kimlik, slot) {
    const id = `peer-${slot}`;
    const name = el("h3", { "data-testid": "peer-name", id: `${id}-name` });
    const route = el("span", { className: "route" });
    const remove = el("button", { type: "button", className: "button remove", "data-testid": "peer-remove", text: "×" });
    remove.addEventListener("click", () => this.handlers.remove(kimlik));

    const room = el("p", { className: "room-tag", "data-testid": "peer-room", hidden: true });
    const meter = el("meter", { className: "strip-level", min: 0, max: 1, low: 0.9, high: 0.983, optimum: 0.5, value: 0 });

    // Texts of the strip's own, written again when the page's language changes: [node, key,
    // attribute (none: the text)].
    const texts = [];
    const text = (node, key, attribute = null) => {
      texts.push([node, key, attribute]);
      return node;
    };
    const values = {};
    const stats = el("dl", { className: "stats" });
    for (const [key, label] of STATS) {
      const value = el("dd", key === "alinan" ? { "data-testid": "peer-received" } : {});
      values[key] = value;
      stats.append(text(el("div", {}, text(el("dt"), label), value), `${label}Hint`, "title"));
    }
    // The counters are for a closer look: one light says how the peer comes through.
    const details = el("details", { className: "more", "data-testid": "peer-details" }, text(el("summary"), "strip.details"), stats);
    const quality = el("span", { className: "quality", "data-testid": "peer-quality", "data-quality": "" });
    const qualityText = el("span", { className: "visually-hidden" });

    const latency = text(el("strong", { "data-testid": "peer-latency" }), "strip.latency", "title");
    const latencyRow = el("p", { className: "latency" }, text(el("span", { className: "label" }), "strip.latency"), latency);

    // A double-click puts a slider back to its default (0 dB, centre); the reset button does both.
    const gain = slider(`${id}-gain`, "peer-gain", { min: 0, max: 2, step: 0.01, value: GAIN_DEFAULT });
    const gainOut = el("output", { for: `${id}-gain` });
    const setGain = (value) => {
      if (value !== undefined) gain.value = String(value);
      setText(gainOut, format.gainDb(Number(gain.value)));
      this.handlers.gain(kimlik, Number(gain.value));
    };
    gain.addEventListener("input", () => setGain());
    gain.addEventListener("dblclick", () => setGain(GAIN_DEFAULT));

    const pan = slider(`${id}-pan`, "peer-pan", { min: -1, max: 1, step: 0.01, value: PAN_DEFAULT });
    const panOut = el("output", { for: `${id}-pan` });
    const setPan = (value) => {
      if (value !== undefined) pan.value = String(value);
      setText(panOut, format.pan(Number(pan.value)));
      this.handlers.pan(kimlik, Number(pan.value));
    };
    pan.addEventListener("input", () => setPan());
    pan.addEventListener("dblclick", () => setPan(PAN_DEFAULT));

    const mute = text(toggle("peer-mute", "mute", (on) => this.handlers.mute(kimlik, on)), "strip.mute");
    const solo = text(toggle("peer-solo", "solo", (on) => this.handlers.solo(kimlik, on)), "strip.solo");
    const reset = text(el("button", { type: "button", className: "button reset", "data-testid": "peer-reset" }), "strip.reset");
    reset.addEventListener("click", () => {
      gain.value = String(GAIN_DEFAULT);
      pan.value = String(PAN_DEFAULT);
      setText(gainOut, format.gainDb(GAIN_DEFAULT));
      setText(panOut, format.pan(PAN_DEFAULT));
      this.handlers.reset(kimlik);
    });

    // The peer's own output bus in the DAW ("Out 3"), movable to one that no other peer has.
    const bus = text(el("select", { id: `${id}-bus`, "data-testid": "peer-bus" }), "strip.busHint", "title");
    for (let n = 1; n <= MAX_OUTPUT_BUS; n += 1) bus.append(el("option", { value: String(n), text: String(n) }));
    bus.addEventListener("change", () => this.handlers.bus(kimlik, Number(bus.value)));
    const busRow = el("p", { className: "bus", hidden: true }, text(el("label", { for: `${id}-bus` }), "strip.busShort"), bus);

    // The foot: a version warning when there is one, otherwise the waiting hint or the address in use.
    const foot = el("p", { className: "foot" });
    const root = el(
      "article",
      {
        className: "strip",
        "data-testid": "peer-strip",
        "data-kimlik": kimlik,
        "data-route": "",
        "data-state": "waiting",
        "data-silenced": "",
        "aria-labelledby": `${id}-name`,
      },
      meter,
      el("div", { className: "strip-head" }, name, quality, route, remove),
      room,
      latencyRow,
      el(
        "div",
        { className: "controls" },
        control(text(el("label", { for: `${id}-gain` }), "strip.gain"), gain, gainOut),
        control(text(el("label", { for: `${id}-pan` }), "strip.pan"), pan, panOut),
      ),
      el("div", { className: "strip-buttons" }, mute, solo, reset),
      busRow,
      foot,
      details,
    );
    quality.append(qualityText);
    this.slots[slot].append(root);
    this.slots[slot].classList.add("taken");
    const addedMs = Date.now();
    return {
      root, slot, name, route, remove, room, meter, level: 0, foot, values, latency, gain, gainOut, pan, panOut, mute, solo, reset, bus, busRow, addedMs,
      texts, language: null, quality, qualityText,
    };
  }
}

// The bus the engine says the peer plays on (hidden until it says), with the others' buses offered
// as taken.
function showBus(strip, entry, entries) {
  const cikis = entry.row?.cikis ?? null;
  if (strip.busRow.hidden !== (cikis === null)) strip.busRow.hidden = cikis === null;
  const taken = new Set(entries.filter((other) => other !== entry).map((other) => other.row?.cikis));
  [...strip.bus.options].forEach((option, i) => {
    if (option.disabled !== taken.has(i + 1)) option.disabled = taken.has(i + 1);
  });
  if (cikis !== null && document.activeElement !== strip.bus && strip.bus.value !== String(cikis)) strip.bus.value = String(cikis);
  setAttr(strip.bus, "aria-label", t("strip.busLabel", { name: entry.name || t("strip.unnamed") }));
  if (strip.bus.disabled !== (entry.reachable === false)) strip.bus.disabled = entry.reachable === false;
}

function control(label, input, output) {
  return el("div", { className: "control" }, el("div", { className: "control-head" }, label, output), input);
}

function slider(id, testid, { min, max, step, value }) {
  return el("input", { type: "range", id, "data-testid": testid, min, max, step, value });
}

const GAIN_DEFAULT = 1; // 0 dB
const PAN_DEFAULT = 0; // centre

// A toggle button (aria-pressed); `changed(on)` hears each press. The page's state comes back
// through render, which has the last word.
function toggle(testid, className, changed) {
  const button = el("button", { type: "button", className: `button toggle ${className}`, "data-testid": testid, "aria-pressed": "false" });
  button.addEventListener("click", () => {
    const on = button.getAttribute("aria-pressed") !== "true";
    button.setAttribute("aria-pressed", String(on));
    changed(on);
  });
  return button;
}

const STATE_TEXT = {
  waiting: "strip.waiting",
  direct: "strip.direct",
  relay: "strip.relay",
  silent: "strip.silent",
  lost: "strip.gone",
  unreachable: "strip.unreachable",
};

// `silenced`: why the peer is not heard ("mute", "solo") or null (see mixer.js).
function update(strip, entry, silenced, nowMs) {
  const { row } = entry;
  if (strip.language !== language()) {
    strip.language = language();
    for (const [node, key, attribute] of strip.texts) {
      if (attribute) setAttr(node, attribute, t(key));
      else setText(node, t(key));
    }
  }
  const name = entry.name || t("strip.unnamed");
  setText(strip.name, name);
  setAttr(strip.name, "title", name);
  setAttr(strip.remove, "aria-label", t("strip.removeLabel", { name }));
  setAttr(strip.meter, "aria-label", t("strip.level", { name }));
  setAttr(strip.gain, "aria-label", t("strip.gainLabel", { name }));
  setAttr(strip.pan, "aria-label", t("strip.panLabel", { name }));
  setAttr(strip.mute, "aria-label", t("strip.muteLabel", { name }));
  setAttr(strip.solo, "aria-label", t("strip.soloLabel", { name }));
  setAttr(strip.reset, "aria-label", t("strip.resetLabel", { name }));
  const member = typeof entry.room === "string";
  if (strip.room.hidden === member) strip.room.hidden = !member;
  if (strip.remove.hidden !== member) strip.remove.hidden = member;
  setText(strip.room, member ? t("strip.room") : "");
  setAttr(strip.room, "title", member ? t("strip.roomOf", { name: entry.room }) : "");
  setAttr(strip.mute, "aria-pressed", String(Boolean(entry.mute)));
  setAttr(strip.solo, "aria-pressed", String(Boolean(entry.solo)));
  setAttr(strip.root, "data-silenced", silenced ?? "");
  setAttr(strip.root, "data-solo", entry.solo ? "true" : "");

  // Without the instance nothing here is current, and nothing done here would reach it.
  const peer = peerState(row, strip.addedMs, nowMs);
  const state = entry.reachable === false ? "unreachable" : peer.state;
  const { silentMs, hint } = peer;
  const live = isConnected(state);
  setAttr(strip.root, "data-route", live ? state : "");
  setAttr(strip.root, "data-state", state);
  setText(strip.route, t(STATE_TEXT[state], { seconds: format.wholeSeconds(silentMs) }));
  for (const control of [strip.gain, strip.pan, strip.mute, strip.solo, strip.reset, strip.remove]) {
    if (control.disabled !== (state === "unreachable")) control.disabled = state === "unreachable";
  }

  for (const [key, , show] of STATS) setText(strip.values[key], show(row, live));
  const grade = live ? entry.quality ?? "" : "";
  setAttr(strip.quality, "data-quality", grade);
  setAttr(strip.quality, "title", grade ? t(QUALITY_TEXT[grade]) : "");
  setText(strip.qualityText, grade ? t(QUALITY_TEXT[grade]) : "");
  setText(strip.latency, format.latency(live ? entry.latencyMs : null));

  const direct = entry.via ? `${entry.via.ip}:${entry.via.port} · ${t(`via.${entry.via.yol}`)}` : t("strip.unlisted");
  // Relayed, the address in use is the relay's, not the peer's (which did not answer).
  const via = state === "relay" ? t("strip.viaRelay") : direct;
  const warnings = [];
  if (row?.eski_surum) warnings.push(t("strip.older"));
  if (row?.yeni_surum) warnings.push(t("strip.newer"));
  if (row?.sikistirmasiz_ret) warnings.push(t("strip.uncompressedRefused"));
  const warning = warnings.join(" ");
  const waitingHint = member ? "strip.waitingRoomHint" : "strip.waitingHint";
  let foot = warning || (hint ? t(waitingHint) : via);
  if (state === "unreachable") foot = t("strip.unreachableHint");
  setText(strip.foot, foot);
  setAttr(strip.foot, "title", warning ? via : state === "relay" ? direct : "");
  strip.foot.classList.toggle("warning", warning !== "" || !entry.listed);

  // A control the user is holding is left alone; otherwise it shows the page's value.
  if (document.activeElement !== strip.gain && Number(strip.gain.value) !== entry.gain) strip.gain.value = String(entry.gain);
  if (document.activeElement !== strip.pan && Number(strip.pan.value) !== entry.pan) strip.pan.value = String(entry.pan);
  setText(strip.gainOut, format.gainDb(Number(strip.gain.value)));
  setText(strip.panOut, format.pan(Number(strip.pan.value)));
}
