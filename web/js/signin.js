// The page's side of the browser sign-in: the plug-in opens a loopback listener on a port the
// page picks, the user signs in in the default browser, whose page posts the tokens to that
// listener, and this page collects them. Everything it needs from the window is passed in, so the
// flow runs without a DOM.

const PORT_LOW = 49152;
const PORT_SPAN = 65152 - PORT_LOW; // ports 49152 … 65151
const PORT_TRIES = 4;
const PROBES_PER_PORT = 10;
const PROBE_GAP_MS = 150;
const POLL_GAP_MS = 1000;
const POLLS = 600; // once a second for ten minutes, as long as the listener lives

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
  const bytes = getRandomValues(new Uint8Array(32));
  return Array.from(bytes, (byte) => byte.toString(16).padStart(2, "0")).join("");
}

export function pickPort(random) {
  return PORT_LOW + Math.min(PORT_SPAN - 1, Math.floor(random() * PORT_SPAN));
}

export function signinUrl(origin, port, state) {
  return `${origin}/?masaustu_giris=1#giris=${port}.${state}`;
}

// Runs the flow. deps: { origin, post, fetch, sleep, random, getRandomValues, signal, onStep }.
// Resolves to { outcome: "done", tokens } or { outcome } with "listenerFailed", "refused",
// "timeout" or "cancelled". The tokens are handed back and kept nowhere else.
export async function runSignin(deps) {
  const { origin, post, fetch, sleep, random, getRandomValues, signal, onStep = () => {} } = deps;
  const state = makeStateValue(getRandomValues);
  const cancelled = () => signal?.aborted === true;
  onStep("starting");

  let port = null;
  for (let attempt = 0; attempt < PORT_TRIES && port === null; attempt += 1) {
    const candidate = pickPort(random);
    post(JSON.stringify({ type: "yerel_giris", durum: state, port: candidate }));
    for (let probe = 0; probe < PROBES_PER_PORT; probe += 1) {
      await sleep(PROBE_GAP_MS);
      if (cancelled()) return { outcome: "cancelled" };
      const status = await statusOf(fetch, `http://127.0.0.1:${candidate}/durum`, { signal });
      if (status === 204) {
        port = candidate;
        break;
      }
    }
  }
  if (cancelled()) return { outcome: "cancelled" };
  if (port === null) return { outcome: "listenerFailed" };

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

async function statusOf(fetch, url, options) {
  try {
    const response = await fetch(url, { cache: "no-store", ...options });
    return response.status;
  } catch {
    return 0;
  }
}
