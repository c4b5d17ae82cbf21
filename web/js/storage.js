// What the page remembers between runs, in localStorage (the editor's data folder keeps it): the
// display name, the last metronome settings, the relay and the latency mode. Peers are not kept:
// their keys change whenever an engine restarts.

const PREFIX = "varnik.";

function read(name) {
  try {
    const text = globalThis.localStorage?.getItem(PREFIX + name);
    return text == null ? null : JSON.parse(text);
  } catch {
    return null;
  }
}

function write(name, value) {
  try {
    globalThis.localStorage?.setItem(PREFIX + name, JSON.stringify(value));
  } catch {
    // Storage full or switched off: the page works on without remembering.
  }
}

const num = (value, low, high, fallback) =>
  typeof value === "number" && Number.isFinite(value) && value >= low && value <= high ? value : fallback;

export function defaultMetronome(now = Date.now()) {
  // A whole second as the start of the beat grid; peers take it over through invite codes.
  return { acik: false, bpm: 120, olcu: 4, ses: 0.8, kayma: 0, baslangic: Math.floor(now / 1000) * 1000, degisim: 0 };
}

export function loadName() {
  const name = read("name");
  return typeof name === "string" ? name : "";
}

export const saveName = (name) => write("name", String(name));

export function loadMetronome() {
  const saved = read("metronome") ?? {};
  const fallback = defaultMetronome();
  const metronome = {
    acik: saved.acik === true,
    bpm: num(saved.bpm, 30, 300, fallback.bpm),
    olcu: Number.isInteger(saved.olcu) ? num(saved.olcu, 1, 12, fallback.olcu) : fallback.olcu,
    ses: num(saved.ses, 0, 1.5, fallback.ses),
    kayma: num(saved.kayma, -1000, 1000, fallback.kayma),
    baslangic: num(saved.baslangic, 0, Number.MAX_SAFE_INTEGER, fallback.baslangic),
    degisim: num(saved.degisim, 0, Number.MAX_SAFE_INTEGER, 0),
  };
  if (saved.baslangic !== metronome.baslangic) saveMetronome(metronome);
  return metronome;
}

export const saveMetronome = (metronome) => write("metronome", metronome);

export function loadRelay() {
  const saved = read("relay") ?? {};
  return {
    adres: typeof saved.adres === "string" ? saved.adres : "",
    bilet: typeof saved.bilet === "string" ? saved.bilet : "",
  };
}

export const saveRelay = (relay) => write("relay", { adres: relay.adres, bilet: relay.bilet });

export function loadLatencyMode() {
  const mode = read("latencyMode");
  return Number.isInteger(mode) && mode >= 0 && mode <= 2 ? mode : 0;
}

export const saveLatencyMode = (mode) => write("latencyMode", mode);
