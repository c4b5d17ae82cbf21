// The page's side of the browser sign-in, run against a stand-in listener.
import assert from "node:assert/strict";
import { test } from "node:test";

import { runSignin, serviceOrigin, pagePoster } from "../../web/js/signin.js";

// listener(port, path, headers) answers a status (and tokens for 200) or throws like a closed port.
function run(listener) {
  const posted = [];
  const requests = [];
  const fetch = async (url, options = {}) => {
    const { port, pathname } = new URL(url);
    requests.push({ port: Number(port), path: pathname, headers: options.headers ?? {} });
    const answer = listener(Number(port), pathname, options.headers ?? {});
    if (answer === null) throw new TypeError("connection refused");
    return { status: answer.status, json: async () => answer.tokens };
  };
  let seed = 0;
  const result = runSignin({
    origin: "https://web.example.org",
    post: (text) => posted.push(JSON.parse(text)),
    fetch,
    sleep: async () => {},
    random: () => ((seed += 0.37) % 1),
    getRandomValues: (bytes) => bytes.map((_, i) => i * 7),
  });
  return result.then((outcome) => ({ outcome, posted, requests }));
}

test("the flow finds a listening port, opens the sign-in page and collects the tokens", async () => {
  const probed = []; // ports in the order first probed; only the second one listens
  const polls = [];
  const { outcome, posted, requests } = await run((port, path, headers) => {
    if (!probed.includes(port)) probed.push(port);
    if (path === "/durum") return port === probed[1] ? { status: 204 } : null;
    polls.push({ port, state: headers["X-Varnik-Durum"] });
    return polls.length < 3 ? { status: 204 } : { status: 200, tokens: { idToken: "id", accessToken: "" } };
  });
  assert.deepEqual(outcome, { outcome: "done", tokens: { idToken: "id", accessToken: "" } });
  const [first, second, open] = posted;
  for (const message of [first, second]) {
    assert.equal(message.type, "yerel_giris");
    assert.match(message.durum, /^[0-9a-f]{64}$/);
    assert.ok(message.port >= 49152 && message.port <= 65151);
  }
  assert.notEqual(first.port, second.port);
  assert.equal(requests.filter((r) => r.port === first.port).length, 10, "ten probes on a silent port");
  assert.deepEqual(open, { type: "open_url", url: `https://web.example.org/?masaustu_giris=1#giris=${second.port}.${second.durum}` });
  assert.equal(posted.length, 3);
  assert.deepEqual(polls, Array(3).fill({ port: second.port, state: second.durum }));
});

test("the flow gives up after four silent ports, or when the listener refuses", async () => {
  const silent = await run(() => null);
  assert.deepEqual(silent.outcome, { outcome: "listenerFailed" });
  assert.deepEqual(silent.posted.map((m) => m.type), ["yerel_giris", "yerel_giris", "yerel_giris", "yerel_giris"]);

  const refused = await run((port, path) => (path === "/durum" ? { status: 204 } : { status: 403 }));
  assert.deepEqual(refused.outcome, { outcome: "refused" });
});

test("sign-in is offered only with a service origin, and posts through the window's channel", () => {
  const cases = [[undefined, null], ["", null], ["  ", null], ["https://web.example.org/", "https://web.example.org"]];
  for (const [value, expected] of cases) assert.equal(serviceOrigin(value), expected, String(value));
  const sent = [];
  const ipc = { postMessage(text) { sent.push(["ipc", this === ipc, text]); } };
  const webview = { postMessage(text) { sent.push(["webview", this === webview, text]); } };
  pagePoster({ ipc, chrome: { webview } })("a");
  pagePoster({ chrome: { webview } })("b");
  assert.deepEqual(sent, [["ipc", true, "a"], ["webview", true, "b"]]);
  assert.equal(pagePoster({}), null);
});
