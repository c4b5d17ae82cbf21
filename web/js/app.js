// The controller: wires the store (state and its events), the views (drawn from the state on
// animation frames, only while the page can be seen and something changed) and the connection to
// this page's plug-in instance. It turns what the user does, what the instance sends and timers
// into the store's events, and runs the effects the store gives back.

import * as protocol from "./protocol.js";
import * as signin from "./signin.js";
import { Store, roomCode } from "./store.js";
import { t } from "./strings.js";
import { FrameScheduler } from "./views/frames.js";
import { PageView } from "./views/page.js";

const $ = (id) => document.getElementById(id);
const STALE_CHECK_MS = 1000; // status rows go stale when the plug-in stops sending them

const port = protocol.controlPort(globalThis.VARNIK_WS_PORT);
const token = protocol.accessToken(globalThis.VARNIK_WS_TOKEN);
const address = `127.0.0.1:${port}`;

const store = new Store({
  address,
  canReopen: Boolean(signin.pagePoster(globalThis)),
  random: (bytes) => crypto.getRandomValues(bytes),
  now: () => performance.now(),
  wall: () => Date.now(),
  visible: document.visibilityState === "visible",
});

const page = new PageView(
  document,
  {
    gain: (kimlik, value) => dispatch({ type: "peerOutput", kimlik, key: "gain", value }),
    pan: (kimlik, value) => dispatch({ type: "peerOutput", kimlik, key: "pan", value }),
    mute: (kimlik, on) => dispatch({ type: "peerOutput", kimlik, key: "mute", value: on }),
    solo: (kimlik, on) => dispatch({ type: "peerOutput", kimlik, key: "solo", value: on }),
    reset: (kimlik) => dispatch({ type: "resetPeer", kimlik }),
    bus: (kimlik, cikis) => dispatch({ type: "moveBus", kimlik, cikis }),
    remove: (kimlik) => dispatch({ type: "removePeer", kimlik }),
  },
  {
    address,
    browserLanguage: globalThis.navigator?.language,
    env: globalThis.VARNIK_ENV,
    version: globalThis.VARNIK_VST_VERSION,
    onLanguage: () => {
      if (signinButton.isConnected && !signinRun) signinButton.textContent = t("signin.button");
    },
  },
);

// Frames come when a message, a timer or the user changed something; none while the page is hidden.
const frames = new FrameScheduler({
  request: (callback) => requestAnimationFrame(callback),
  visible: () => document.visibilityState === "visible",
  draw: (now) => page.frame(store.state, now),
});

// ---- the store's events and effects ----------------------------------------------------------

// What the user does is drawn at once (a field's fault shows as the field is left); what the
// instance sends waits for the next frame, however many messages come before it.
const DRAWN_LATER = new Set(["message", "tick", "timer"]);

function dispatch(event) {
  const { state, effects } = store.dispatch(event);
  for (const effect of effects) run(effect);
  if (!DRAWN_LATER.has(event.type)) page.render(state, performance.now());
  frames.wake();
}

const FIELDS = { addCode: "add-code", roomName: "room-name" };

function run(effect) {
  switch (effect.type) {
    case "send":
      if (socket?.readyState === WebSocket.OPEN) {
        socket.send(typeof effect.message === "string" ? effect.message : JSON.stringify(effect.message));
      }
      break;
    case "timer": {
      const { name, key, id } = effect;
      setTimeout(() => dispatch({ type: "timer", name, key, id }), effect.ms);
      break;
    }
    case "connectLater":
      setTimeout(connect, effect.ms);
      break;
    case "reconnect":
      socket?.close();
      break;
    case "clearField":
      $(FIELDS[effect.field]).value = "";
      break;
    case "log":
      if (effect.level === "warn") console.warn(effect.text);
      else console.log(effect.text);
      break;
  }
}

// ---- connection ------------------------------------------------------------------------------

let socket = null;

function connect() {
  dispatch({ type: "connecting" });
  let ws;
  try {
    ws = new WebSocket(protocol.controlUrl(port, token));
  } catch {
    dispatch({ type: "connectFailed" });
    return;
  }
  ws.binaryType = "arraybuffer";
  socket = ws;
  ws.addEventListener("open", () => {
    if (socket === ws) dispatch({ type: "open" });
  });
  ws.addEventListener("message", (event) => {
    if (socket === ws) dispatch({ type: "message", data: event.data });
  });
  ws.addEventListener("close", () => {
    if (socket !== ws) return;
    socket = null;
    dispatch({ type: "closed" });
  });
}

// ---- the clipboard ---------------------------------------------------------------------------

async function copyCode() {
  const field = $("own-code");
  const code = field.value;
  if (!code) return;
  try {
    await navigator.clipboard.writeText(code);
    dispatch({ type: "copied", what: "code", ok: true });
  } catch {
    field.select();
    dispatch({ type: "copied", what: "code", ok: document.execCommand?.("copy") === true });
  }
}

// The room's code is a secret: it goes to the clipboard and is never shown or logged.
async function copyRoomCode() {
  const code = roomCode(store.state);
  if (!code) return;
  try {
    await navigator.clipboard.writeText(code);
    dispatch({ type: "copied", what: "room", ok: true });
  } catch {
    dispatch({ type: "copied", what: "room", ok: copyByHand(code) });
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

// ---- sign-in ---------------------------------------------------------------------------------

const origin = signin.serviceOrigin(globalThis.VARNIK_SERVICE_ORIGIN);
const signinButton = $("signin");
const signinState = $("signin-state");
let signinRun = null; // AbortController of the flow in progress
let tokens = null; // tokens of this run of the page, never stored

async function startSignin() {
  if (signinRun) {
    signinRun.abort();
    return;
  }
  const post = signin.pagePoster(globalThis);
  if (!post) {
    signinState.textContent = t("signin.noWindow");
    return;
  }
  signinRun = new AbortController();
  signinButton.textContent = t("signin.cancel");
  const result = await signin.runSignin({
    origin,
    post,
    fetch: globalThis.fetch.bind(globalThis),
    sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
    random: Math.random,
    getRandomValues: (bytes) => crypto.getRandomValues(bytes),
    signal: signinRun.signal,
    onStep: (step) => {
      signinState.textContent = t(step === "starting" ? "signin.starting" : "signin.waiting");
    },
  });
  signinRun = null;
  signinButton.textContent = t("signin.button");
  if (result.outcome === "done") {
    tokens = result.tokens;
    signinButton.hidden = true;
  }
  signinState.textContent = t(`signin.${result.outcome}`);
}

// ---- start -----------------------------------------------------------------------------------

function onEnter(input, action) {
  input.addEventListener("keydown", (event) => {
    if (event.key === "Enter") action();
  });
}

function start() {
  const name = $("display-name");
  const addCode = $("add-code");
  const addPeer = () => dispatch({ type: "addCode", text: addCode.value });
  const applyRelay = () => dispatch({ type: "applyRelay", adres: $("relay-address").value, bilet: $("relay-ticket").value });
  const createRoom = () =>
    dispatch({ type: "createRoom", adres: $("relay-address").value, bilet: $("relay-ticket").value, name: $("room-name").value });

  name.addEventListener("input", () => dispatch({ type: "name", value: name.value }));
  $("language").addEventListener("change", (event) => dispatch({ type: "language", value: event.target.value }));
  $("copy-code").addEventListener("click", copyCode);
  $("own-code").addEventListener("focus", (event) => event.target.select());
  $("add-peer").addEventListener("click", addPeer);
  onEnter(addCode, addPeer);
  addCode.addEventListener("input", () => dispatch({ type: "codeInput" }));
  $("send-toggle").addEventListener("change", (event) => dispatch({ type: "sending", on: event.target.checked }));
  const master = $("master-level");
  master.addEventListener("input", () => dispatch({ type: "masterLevel", db: Number(master.value) }));
  master.addEventListener("dblclick", () => dispatch({ type: "masterLevel", db: 0 }));
  $("limiter-on").addEventListener("change", (event) => dispatch({ type: "limiter", on: event.target.checked }));
  $("latency-mode").addEventListener("change", (event) => dispatch({ type: "latencyMode", value: event.target.value }));
  $("uncompressed-toggle").addEventListener("change", (event) => dispatch({ type: "uncompressed", on: event.target.checked }));
  for (const id of ["metronome-on", "metronome-bpm", "metronome-beats", "metronome-volume", "metronome-shift"]) {
    $(id).addEventListener("change", () => dispatch({ type: "metronome", ...page.metronomeFields() }));
  }
  $("relay-apply").addEventListener("click", applyRelay);
  onEnter($("relay-address"), applyRelay);
  onEnter($("relay-ticket"), applyRelay);
  $("leave-all").addEventListener("click", () => dispatch({ type: "leaveAll" }));
  $("undo").addEventListener("click", () => dispatch({ type: "undo" }));
  $("ardour-hint-close").addEventListener("click", () => dispatch({ type: "closeArdourHint" }));
  $("room-create").addEventListener("click", createRoom);
  onEnter($("room-name"), createRoom);
  $("room-copy").addEventListener("click", copyRoomCode);
  $("room-leave").addEventListener("click", () => dispatch({ type: "leaveRoom" }));
  // Hidden (the editor closed and parked, or a browser tab in the background), the page draws
  // nothing and the taps stop; the status keeps coming, once a second, so the page is current when
  // it shows again.
  const visibility = () => dispatch({ type: "visibility", visible: document.visibilityState === "visible" });
  document.addEventListener("visibilitychange", visibility);
  window.addEventListener("resize", () => frames.wake());
  setInterval(() => dispatch({ type: "tick" }), STALE_CHECK_MS);

  // Signing in needs the plug-in's window (its message channel starts the receiver and opens the
  // browser); a page shown in a browser of its own does without.
  if (origin && signin.pagePoster(globalThis)) {
    signinButton.hidden = false;
    signinButton.addEventListener("click", startSignin);
  } else {
    signinButton.remove();
  }

  page.render(store.state, performance.now());
  connect();
}

start();
