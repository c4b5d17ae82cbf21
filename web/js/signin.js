// The page's side of the browser sign-in: the plug-in opens a loopback listener on a port the
// page picks, the user signs in in the default browser, whose page posts the tokens to that
// listener, and this page collects them. Everything it needs from the window is passed in, so the
// flow runs without a DOM.

const PORT_LOW = 49152;
const PORT_SPAN = 65152 - PORT_LOW; // ports 49152 … 65151
const PORT_TRIES = 4;
const FOREIGN_TRIES = 3; // ports answered by another program before the page stops trying
const PROBES_PER_PORT = 10;
const PROBE_GAP_MS = 150;
const POLL_GAP_MS = 1000;
const POLLS = 600; // once a second for ten minutes, as long as the listener lives
const CHALLENGE_BYTES = 16;

// The configured service origin ("https://host"), or null when the page has none.
export function serviceOrigin(value) {
  if (typeof value !== "string") return null;
  const origin = value.trim().replace(/\/+$/, "");
  return origin === "" ? null : origin;
}

// A function posting one text to the plug-in through the web view's channel, or null when the
// page does not run inside the plug-in's window.
export function pagePoster(win) {
  const channel = win?.ipc?.postMessage ? win.ipc : win?.chrome?.webview?.postMessage ? win.chrome.webview : null;
  return channel ? (text) => channel.postMessage(text) : null;
}

// 32 random bytes as 64 lower-case hex digits.
export function makeStateValue(getRandomValues) {
  return randomHex(getRandomValues, 32);
}

// `size` random bytes from `getRandomValues` (crypto.getRandomValues) as lower-case hex digits.
export function randomHex(getRandomValues, size) {
  const bytes = getRandomValues(new Uint8Array(size));
  return Array.from(bytes, (byte) => byte.toString(16).padStart(2, "0")).join("");
}

// Whether `proof` (the listener's answer to a challenge) is HMAC-SHA-256 of the challenge's text
// keyed with the state value's text: only the listener the plug-in started for this state can make
// it. `subtle` is WebCrypto's SubtleCrypto.
export async function proofMatches(subtle, state, challenge, proof) {
  if (typeof proof !== "string" || !/^[0-9a-f]{64}$/.test(proof)) return false;
  const text = new TextEncoder();
  const key = await subtle.importKey("raw", text.encode(state), { name: "HMAC", hash: "SHA-256" }, false, ["verify"]);
  const mac = Uint8Array.from(proof.match(/../g), (pair) => parseInt(pair, 16));
  return subtle.verify("HMAC", key, mac, text.encode(challenge));
}

export function pickPort(random) {
  return PORT_LOW + Math.min(PORT_SPAN - 1, Math.floor(random() * PORT_SPAN));
}

export function signinUrl(origin, port, state) {
  return `${origin}/?masaustu_giris=1#giris=${port}.${state}`;
}

// Runs the flow. deps: { origin, post, fetch, sleep, random, getRandomValues, subtle, signal, onStep }
// (subtle defaults to the window's WebCrypto). Resolves to { outcome: "done", tokens } or
// { outcome } with "listenerFailed", "foreignListener", "refused", "timeout" or "cancelled". The
// tokens are handed back and kept nowhere else.
export async function runSignin(deps) {
  const { origin, post, fetch, sleep, random, getRandomValues, signal, onStep = () => {} } = deps;
  const subtle = deps.subtle ?? globalThis.crypto?.subtle;
  const cancelled = () => signal?.aborted === true;
  onStep("starting");

  // Each port gets its own state value, so that a program holding a later port cannot borrow the
  // proof of a listener the plug-in opened on an earlier one.
  let port = null;
  let state = null;
  let foreign = 0;
  for (let attempt = 0; attempt < PORT_TRIES && port === null && foreign < FOREIGN_TRIES; attempt += 1) {
    const candidate = pickPort(random);
    const candidateState = makeStateValue(getRandomValues);
    post(JSON.stringify({ type: "yerel_giris", durum: candidateState, port: candidate }));
    const found = await probe({ fetch, sleep, getRandomValues, subtle, signal, cancelled }, candidate, candidateState);
    if (found === "cancelled") return { outcome: "cancelled" };
    if (found === "ours") {
      port = candidate;
      state = candidateState;
    } else if (found === "foreign") {
      foreign += 1;
    }
  }
  if (cancelled()) return { outcome: "cancelled" };
  if (port === null) return { outcome: foreign > 0 ? "foreignListener" : "listenerFailed" };

  post(JSON.stringify({ type: "open_url", url: signinUrl(origin, port, state) }));
  onStep("waiting");

  for (let poll = 0; poll < POLLS; poll += 1) {
    await sleep(POLL_GAP_MS);
    if (cancelled()) return { outcome: "cancelled" };
    let response;
    try {
      response = await fetch(`http://127.0.0.1:${port}/sonuc`, {
        headers: { "X-Varnik-Durum": state },
        cache: "no-store",
        signal,
      });
    } catch {
      continue; // the listener is busy with the browser's post, or the request was cancelled
    }
    if (response.status === 200) {
      try {
        const tokens = await response.json();
        return { outcome: "done", tokens: { idToken: String(tokens.idToken ?? ""), accessToken: String(tokens.accessToken ?? "") } };
      } catch {
        return { outcome: "refused" };
      }
    }
    if (response.status === 403) return { outcome: "refused" };
  }
  return { outcome: cancelled() ? "cancelled" : "timeout" };
}

// Probes the listener on `port` until it answers: "ours" when the answer proves it knows the
// state value, "foreign" when another program answered, "silent" when nothing answered at all.
async function probe({ fetch, sleep, getRandomValues, subtle, signal, cancelled }, port, state) {
  for (let attempt = 0; attempt < PROBES_PER_PORT; attempt += 1) {
    await sleep(PROBE_GAP_MS);
    if (cancelled()) return "cancelled";
    const challenge = randomHex(getRandomValues, CHALLENGE_BYTES);
    let response;
    try {
      response = await fetch(`http://127.0.0.1:${port}/durum`, {
        headers: { "X-Varnik-Sinama": challenge },
        cache: "no-store",
        signal,
      });
    } catch {
      continue; // nothing listens yet, or the request was cancelled
    }
    if (cancelled()) return "cancelled";
    let proven = false;
    try {
      proven = response.status === 204 && (await proofMatches(subtle, state, challenge, response.headers?.get("X-Varnik-Kanit")));
    } catch {
      proven = false;
    }
    return proven ? "ours" : "foreign";
  }
  return "silent";
}
