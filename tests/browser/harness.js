// What the browser tests need around the page: the built-in page served by varnik-page, Debian's
// chromium, the editor's start-up script, and varnik-host processes whose control ports are read
// from their logs. Everything stays on loopback.

import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

export const ROOT = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../..');
export const BUILD = process.env.VARNIK_BUILD_DIR ?? path.join(ROOT, 'build/asan');
export const ARTIFACTS = path.join(BUILD, 'browser-artifacts');
export const ORIGIN = 'http://varnik.localhost';

const PAGE_TOOL = path.join(BUILD, 'tools/varnik_page/varnik-page');
const HOST_TOOL = path.join(BUILD, 'tools/varnik_host/varnik-host');
const PLUGIN = path.join(BUILD, 'varnik_vst.vst3');
const RELAY_TOOL = path.join(BUILD, 'tools/varnik_relay/varnik-relay');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls `probe` until it gives something truthy; fails with `what` after `ms`.
export async function until(probe, what, ms = 15000, every = 100) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(every);
  }
}

// Processes started here end with the test process.
const children = new Set();
process.on('exit', () => {
  for (const child of children) child.kill('SIGKILL');
});

function track(child) {
  children.add(child);
  child.on('exit', () => children.delete(child));
  return child;
}

// varnik-page on a free port; resolves to its port.
export async function startPageServer() {
  const child = track(spawn(PAGE_TOOL, [], { env: { ...process.env, LOCALAPPDATA: mkdtempSync(path.join(tmpdir(), 'varnik-page-')) } }));
  let out = '';
  child.stdout.on('data', (d) => (out += d));
  const port = await until(() => out.match(/127\.0\.0\.1:(\d+)\//)?.[1], 'varnik-page to listen', 10000, 20);
  return { port: Number(port), stop: () => child.kill('SIGTERM') };
}

// varnik-relay on a loopback port with a key of its own and a status line every second, and `options`
// (more of its command line); resolves to its port, a ticket it minted, and everything it has
// printed so far.
export async function startRelay(options = []) {
  const dir = mkdtempSync(path.join(tmpdir(), 'varnik-relay-'));
  const key = path.join(dir, 'relay.key');
  const ticket = execFileSync(RELAY_TOOL, ['ticket', '--hours', '1', '--key-file', key], { stdio: ['ignore', 'pipe', 'ignore'] })
    .toString().trim();
  const child = track(spawn(RELAY_TOOL, ['--listen', '127.0.0.1:0', '--key-file', key, '--status-seconds', '1', ...options]));
  let out = '';
  child.stdout.on('data', (d) => (out += d));
  const port = await until(() => out.match(/listening on 127\.0\.0\.1:(\d+)\n/)?.[1], 'varnik-relay to listen', 10000, 20);
  return { port: Number(port), ticket, output: () => out, stop: () => child.kill('SIGTERM') };
}

// The plug-in's own page server (varnik-page --page-server), as the Windows editor starts it, for
// `controlPort` and its access token; resolves to the page's address (under its random prefix).
export async function startInstancePageServer(controlPort, controlToken = '') {
  const child = track(spawn(PAGE_TOOL, ['--page-server', String(controlPort)], {
    env: {
      ...process.env,
      LOCALAPPDATA: mkdtempSync(path.join(tmpdir(), 'varnik-page-')),
      VARNIK_CONTROL_TOKEN: controlToken,
    },
    stdio: ['pipe', 'pipe', 'inherit'],
  }));
  let out = '';
  child.stdout.on('data', (d) => (out += d));
  const address = await until(
    () => out.match(/http:\/\/127\.0\.0\.1:\d+\/[A-Za-z0-9_-]{22}\//)?.[0],
    'the page server to listen',
    10000,
    20,
  );
  return { address, stop: () => child.stdin.end() };
}

// The editor's page message handler in a process of its own (varnik-page --page-messages), with
// its log in a fresh folder and a browser opener that records the addresses it is given.
export function startPageChannel() {
  const dir = mkdtempSync(path.join(tmpdir(), 'varnik-channel-'));
  const opener = path.join(dir, 'opener');
  writeFileSync(opener, '#!/bin/sh\nprintf "%s\\n" "$1" >> "$0.urls"\n', { mode: 0o755 });
  const child = track(spawn(PAGE_TOOL, ['--page-messages'], {
    env: { ...process.env, LOCALAPPDATA: dir, VARNIK_URL_OPENER: opener },
    stdio: ['pipe', 'ignore', 'inherit'],
  }));
  const read = (file) => (existsSync(file) ? readFileSync(file, 'utf8') : '');
  return {
    // One message per line: a text holding a line break cannot be carried and is left out.
    post: (text) => {
      if (!text.includes('\n')) child.stdin.write(`${text}\n`);
    },
    openedUrls: () => read(`${opener}.urls`).split('\n').filter(Boolean),
    log: () => read(path.join(dir, 'Varnik/VarnikVST/debug.log')),
    stop: () => child.stdin.end(),
  };
}

export function initializationScript(controlPort, controlToken = '') {
  return execFileSync(PAGE_TOOL, ['--init-script', String(controlPort)], {
    encoding: 'utf8',
    env: { ...process.env, VARNIK_CONTROL_TOKEN: controlToken },
  });
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.VARNIK_CHROMIUM ?? '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-features=LocalNetworkAccessChecks'],
  });
}

// The recorder that stands in for the editor's message channel, and a registry of the page's own
// sockets so that a test can drop them. Runs before the start-up script.
const TEST_HOOKS = `
  window.__posted = [];
  window.ipc = {
    postMessage: (text) => {
      window.__posted.push(String(text));
      if (window.__varnikPost) window.__varnikPost(String(text));
    },
  };
  window.__NativeWebSocket = window.WebSocket;
  window.__sockets = [];
  window.WebSocket = class extends window.__NativeWebSocket {
    constructor(...args) { super(...args); window.__sockets.push(this); }
  };
`;

// A page as the editor shows it: the page's origin served from the bundle, the start-up script for
// `controlPort` and its access token `controlToken`, the editor's size.
// With `serviceOrigin`, the start-up script names a service as a build with one would; with
// `pageChannel`, what the page posts goes to the real page message handler.
export async function openEditorPage(browser, { pageServerPort, controlPort, controlToken = '', locale = 'en-US', serviceOrigin, pageChannel }) {
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 }, locale });
  if (pageChannel) await context.exposeBinding('__varnikPost', (_source, text) => pageChannel.post(text));
  await context.route(`${ORIGIN}/**`, async (route) => {
    const url = new URL(route.request().url());
    const answer = await fetch(`http://127.0.0.1:${pageServerPort}${url.pathname}${url.search}`);
    await route.fulfill({
      status: answer.status,
      headers: Object.fromEntries(answer.headers),
      body: Buffer.from(await answer.arrayBuffer()),
    });
  });
  await context.addInitScript({ content: TEST_HOOKS });
  let script = initializationScript(controlPort, controlToken);
  if (serviceOrigin) script = `window.VARNIK_SERVICE_ORIGIN = ${JSON.stringify(serviceOrigin)};\n${script}`;
  await context.addInitScript({ content: script });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(`${ORIGIN}/`);
  return { page, context, errors };
}

// One varnik-host process with `instances` instances (one unless told), its log in a folder of its
// own (or in `stateDir`, that of an earlier host); resolves once every control server listens,
// with their ports and access tokens (from the instances' connection files), the first one's as
// `controlPort` and `controlToken`. `stateIn` and `stateOut` are the plug-in state files; `hostName`
// the name the host tells the plug-in (varnik-host's own unless given).
export async function startHost({ input, seconds = 300, out, instances = 1, stateIn, stateOut, stateDir, hostName }) {
  const state = stateDir ?? mkdtempSync(path.join(tmpdir(), 'varnik-host-'));
  const args = [PLUGIN, '--seconds', String(seconds), '--input', input, '--instances', String(instances)];
  if (out) args.push('--out', out);
  if (stateIn) args.push('--state-in', stateIn);
  if (stateOut) args.push('--state-out', stateOut);
  if (hostName) args.push('--host-name', hostName);
  const child = track(
    spawn(HOST_TOOL, args, {
      env: { ...process.env, LOCALAPPDATA: state, VARNIK_STUN_SERVERS: '', VARNIK_LAN_PROBE: '' },
      stdio: ['ignore', 'ignore', 'pipe'],
    }),
  );
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  const logFile = path.join(state, 'Varnik/VarnikVST/debug.log');
  const log = () => (existsSync(logFile) ? readFileSync(logFile, 'utf8') : '');
  const logged = log().length; // an earlier host's lines stay in a reused folder
  const ports = await until(
    () => {
      if (child.exitCode !== null) throw new Error(`varnik-host ended: ${stderr}`);
      const found = [...log().slice(logged).matchAll(/Bu ornek hazir: WebSocket (\d+),/g)].map((m) => Number(m[1]));
      return found.length >= instances ? found : null;
    },
    'the instances to be ready',
    30000,
  );
  const exited = new Promise((resolve) => child.on('exit', resolve));
  const controls = ports.map((port) => ({
    controlPort: port,
    controlToken: JSON.parse(readFileSync(path.join(state, `Varnik/VarnikVST/instances/${port}.json`), 'utf8')).token,
  }));
  return {
    ...controls[0],
    instances: controls,
    stateDir: state,
    startedAt: Date.now(),
    log,
    // Asks the host to end; it writes what it played so far.
    stop: async () => {
      child.kill('SIGTERM');
      await exited;
    },
    // Ends the host at once, if it still runs (for clean-up after a failure).
    kill: () => {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
    },
  };
}

// A starter of varnik-host processes as startHost, with `defaults` under each one's options; every
// host it started is ended once the test `t` is over.
export function hostStarter(t, defaults = {}) {
  const hosts = [];
  t.after(() => hosts.forEach((host) => host.kill()));
  return async (options) => {
    const host = await startHost({ ...defaults, ...options });
    hosts.push(host);
    return host;
  };
}

export function artifactPath(name) {
  mkdirSync(ARTIFACTS, { recursive: true });
  return path.join(ARTIFACTS, name);
}

// Listens on the instance's control port from inside `page` (so with the page's origin) for `ms`:
// counts and energy of the input (+rate) and output (−rate) tap frames, and the status rows. Turns
// both taps on, as the visible page does anyway.
export async function observe(page, { controlPort, controlToken }, ms) {
  return page.evaluate(
    async ({ controlPort, controlToken, ms }) => {
      const ws = new window.__NativeWebSocket(`ws://127.0.0.1:${controlPort}/?t=${controlToken}`);
      ws.binaryType = 'arraybuffer';
      const seen = { inFrames: 0, inSquares: 0, inCount: 0, outFrames: 0, outSquares: 0, outCount: 0, rows: [] };
      await new Promise((resolve, reject) => {
        ws.onopen = resolve;
        ws.onerror = () => reject(new Error('observer could not connect'));
      });
      ws.send(JSON.stringify({ type: 'pcm', acik: true }));
      ws.send(JSON.stringify({ type: 'esler_pcm', acik: true }));
      ws.onmessage = (event) => {
        if (typeof event.data === 'string') {
          const message = JSON.parse(event.data);
          if (message.type === 'udp_durum') seen.rows.push(...message.esler);
          return;
        }
        const values = new Float32Array(event.data);
        if (values.length < 3) return;
        const side = values[0] > 0 ? 'in' : 'out';
        seen[`${side}Frames`] += 1;
        for (let i = 1; i < values.length; i++) seen[`${side}Squares`] += values[i] * values[i];
        seen[`${side}Count`] += values.length - 1;
      };
      await new Promise((resolve) => setTimeout(resolve, ms));
      ws.close();
      return {
        inFrames: seen.inFrames,
        outFrames: seen.outFrames,
        inRms: Math.sqrt(seen.inSquares / Math.max(1, seen.inCount)),
        outRms: Math.sqrt(seen.outSquares / Math.max(1, seen.outCount)),
        rows: seen.rows,
      };
    },
    { controlPort, controlToken, ms },
  );
}

// The left channel of a 32-bit float stereo WAV as varnik-host writes it, and its rate.
export function readWavLeft(file) {
  const bytes = readFileSync(file);
  // The chunks after "RIFF", its size and "WAVE": the format's (its rate at 4 bytes in) and the data.
  let rate = 0, data = -1, size = 0;
  for (let at = 12; at + 8 <= bytes.length; at += 8 + size + (size & 1)) {
    const id = bytes.toString('latin1', at, at + 4);
    size = bytes.readUInt32LE(at + 4);
    if (id === 'fmt ') rate = bytes.readUInt32LE(at + 12);
    if (id === 'data') { data = at + 8; break; }
  }
  if (rate === 0 || data < 0) throw new Error(`${file} is not a WAV file of the host's`);
  const frames = Math.floor(Math.min(size, bytes.length - data) / 8);
  const left = new Float32Array(frames);
  for (let i = 0; i < frames; i++) left[i] = bytes.readFloatLE(data + 8 * i);
  return { rate, left };
}

// The largest distance of `x[from, to)` from its best-fitting sine of `hz`: what is there besides
// a steady tone of that frequency.
export function residualPeak(x, rate, hz, from, to) {
  const w = (2 * Math.PI * hz) / rate;
  let ss = 0, cc = 0, sc = 0, xs = 0, xc = 0;
  for (let n = from; n < to; n++) {
    const s = Math.sin(w * n), c = Math.cos(w * n);
    ss += s * s; cc += c * c; sc += s * c; xs += x[n] * s; xc += x[n] * c;
  }
  const det = ss * cc - sc * sc;
  const a = (xs * cc - xc * sc) / det, b = (xc * ss - xs * sc) / det;
  let peak = 0;
  for (let n = from; n < to; n++) peak = Math.max(peak, Math.abs(x[n] - a * Math.sin(w * n) - b * Math.cos(w * n)));
  return peak;
}
