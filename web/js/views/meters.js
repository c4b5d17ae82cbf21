// Level meters and the oscilloscope, drawn once per animation frame from the protocol state.

import { meterPosition, peakDb } from "./format.js";

// Meters jump up at once and fall at 30 dB a second (half the −60 … 0 dB scale per second).
const FALL_PER_MS = 0.5 / 1000;
// The figure beside a meter changes at most this often, so that it can be read.
const READOUT_MS = 100;
// The trace is redrawn at most this often (about 30 times a second): as readable as at a 60 Hz
// display's rate, for half the drawing.
const SCOPE_GAP_MS = 30;

export function fallingLevel(shown, target, elapsedMs) {
  const fallen = shown - FALL_PER_MS * Math.max(0, elapsedMs);
  return Math.max(meterPosition(target), fallen, 0);
}

// A level meter (<meter>) and its figure in dB (<output>). Each is written only when what it shows
// changes.
export class LevelMeter {
  constructor(meter, readout) {
    this.meter = meter;
    this.readout = readout;
    this.shown = 0; // what the meter shows, 0 … 1
    this.text = readout.value;
    this.textAt = -Infinity;
  }

  // Draws `peak` (linear), `elapsedMs` after the last frame; true while the meter is still falling
  // or its figure waits for its turn, so that another frame is needed.
  draw(peak, elapsedMs, now) {
    const shown = fallingLevel(this.shown, peak, elapsedMs);
    if (shown !== this.shown) {
      this.shown = shown;
      this.meter.value = shown;
    }
    let more = shown > meterPosition(peak);
    const text = peakDb(peak);
    if (text !== this.text) {
      if (now - this.textAt >= READOUT_MS) {
        this.text = text;
        this.textAt = now;
        this.readout.value = text;
      } else {
        more = true;
      }
    }
    return more;
  }
}

// Draws the latest samples of both taps, each window starting at a rising zero crossing when one
// is near, so that steady tones stand still.
export class Scope {
  constructor(canvas) {
    this.canvas = canvas;
    this.context = canvas.getContext("2d");
    const style = getComputedStyle(document.documentElement);
    this.colours = {
      input: style.getPropertyValue("--input-trace").trim() || "#f0a53a",
      output: style.getPropertyValue("--output-trace").trim() || "#5cb8f0",
      grid: style.getPropertyValue("--line").trim() || "#3a3631",
    };
    this.seen = { input: -1, output: -1 };
    this.drawnAt = -Infinity;
  }

  fit() {
    const ratio = globalThis.devicePixelRatio || 1;
    const width = Math.max(1, Math.round(this.canvas.clientWidth * ratio));
    const height = Math.max(1, Math.round(this.canvas.clientHeight * ratio));
    if (this.canvas.width !== width || this.canvas.height !== height) {
      this.canvas.width = width;
      this.canvas.height = height;
      this.seen = { input: -1, output: -1 };
    }
  }

  // taps: the protocol state's { input, output }; redraws only when new samples came, at most
  // every SCOPE_GAP_MS. True when new samples wait for a later frame.
  draw(taps, now) {
    this.fit();
    if (taps.input.total === this.seen.input && taps.output.total === this.seen.output) return false;
    if (now - this.drawnAt < SCOPE_GAP_MS) return true;
    this.drawnAt = now;
    this.seen = { input: taps.input.total, output: taps.output.total };
    const { context: g, canvas } = this;
    const { width, height } = canvas;
    g.clearRect(0, 0, width, height);
    g.strokeStyle = this.colours.grid;
    g.lineWidth = 1;
    g.beginPath();
    g.moveTo(0, height / 2);
    g.lineTo(width, height / 2);
    g.stroke();
    this.trace(taps.output, this.colours.output, width, height);
    this.trace(taps.input, this.colours.input, width, height);
    return false;
  }

  trace(tap, colour, width, height) {
    if (tap.total === 0) return;
    const { ring } = tap;
    const size = ring.length;
    // About 20 ms shown: enough for two periods of a low E string.
    const span = Math.min(size / 2, Math.max(256, Math.round((tap.rate || 48000) * 0.02)));
    const newest = tap.write; // one past the newest sample
    let start = (newest - span + size) % size;
    for (let back = 1; back < size / 2 - span; back += 1) {
      const i = (newest - span - back + 2 * size) % size;
      const before = ring[(i - 1 + size) % size];
      if (before < 0 && ring[i] >= 0) {
        start = i;
        break;
      }
    }
    const g = this.context;
    g.strokeStyle = colour;
    g.lineWidth = Math.max(1, (globalThis.devicePixelRatio || 1) * 1.25);
    g.beginPath();
    const middle = height / 2;
    const scale = (height / 2) * 0.92;
    for (let x = 0; x < width; x += 1) {
      const sample = ring[(start + Math.floor((x / width) * span)) % size];
      const y = middle - Math.max(-1, Math.min(1, sample)) * scale;
      if (x === 0) g.moveTo(x, y);
      else g.lineTo(x, y);
    }
    g.stroke();
  }
}
