// The page's side of the browser sign-in, run against a stand-in listener.
import assert from "node:assert/strict";
import { createHmac, webcrypto } from "node:crypto";
import { test } from "node:test";

import { pagePoster, proofMatches, runSignin, serviceOrigin } from "../../web/js/signin.js";

// What the plug-in's listener answers to a probe's challenge, computed apart from the page's code.
const proofOf = (state, challenge) => createHmac("sha256", state).update(challenge).digest("hex");

// listener(port, path, headers, proof, state) answers a status (with tokens for 200, and the proof
// header when it sets `proof`) or null like a closed port; `proof` is the right proof for the
// probe's challenge under `state`, the state value the page posted for that port.
function run(listener) {
  const posted = [];
  const requests = [];
  const stateOf = (port) => posted.findLast((m) => m.type === "yerel_giris" && m.port === port)?.durum;
  const fetch = async (url, options = {}) => {
    const { port, pathname } = new URL(url);
    const headers = options.headers ?? {};
    requests.push({ port: Number(port), path: pathname, headers });
    const challenge = headers["X-Varnik-Sinama"];
    const state = stateOf(Number(port));
    const proof = challenge === undefined ? undefined : proofOf(state, challenge);
    const answer = listener(Number(port), pathname, headers, proof, state);
    if (answer === null) throw new TypeError("connection refused");
    const answerHeaders = new Headers(answer.proof === undefined ? {} : { "X-Varnik-Kanit": answer.proof });
    return { status: answer.status, headers: answerHeaders, json: async () => answer.tokens };
  };
  let seed = 0;
  let draws = 0;
  const result = runSignin({
    origin: "https://web.example.org",
    post: (text) => posted.push(JSON.parse(text)),
    fetch,
    sleep: async () => {},
    random: () => (seed += 0.37) % 1,
    getRandomValues: (bytes) => {
      draws += 1;
      return bytes.map((_, i) => i * 7 + draws);
    },
    subtle: webcrypto.subtle, // the page's own; Node 18 has no global one
  });
  return result.then((outcome) => ({ outcome, posted, requests }));
}

const probesOn = (requests, port) => requests.filter((r) => r.port === port && r.path === "/durum");

test("the flow finds a listening port, opens the sign-in page and collects the tokens", async () => {
  const probed = []; // ports in the order first probed; only the second one listens
  const polls = [];
  const { outcome, posted, requests } = await run((port, path, headers, proof) => {
    if (!probed.includes(port)) probed.push(port);
    if (path === "/durum") return port === probed[1] ? { status: 204, proof } : null;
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
  assert.notEqual(first.durum, second.durum, "each port has its own state value");
  assert.equal(requests.filter((r) => r.port === first.port).length, 10, "ten probes on a silent port");
  for (const probe of probesOn(requests, second.port)) assert.match(probe.headers["X-Varnik-Sinama"], /^[0-9a-f]{32}$/);
  assert.deepEqual(open, {
    type: "open_url",
    url: `https://web.example.org/?masaustu_giris=1#giris=${second.port}.${second.durum}`,
  });
  assert.equal(posted.length, 3);
  assert.deepEqual(polls, Array(3).fill({ port: second.port, state: second.durum }));
});

test("a port whose listener cannot prove the state value is left for the next one", async () => {
  const cases = [
    ["no proof", () => ({ status: 204 })],
    [
      "proof under another state",
      (headers) => ({ status: 204, proof: proofOf("b".repeat(64), headers["X-Varnik-Sinama"]) }),
    ],
    ["proof of another challenge", (headers, proof, state) => ({ status: 204, proof: proofOf(state, "0".repeat(32)) })],
    ["proof in upper case", (headers, proof) => ({ status: 204, proof: proof.toUpperCase() })],
    ["proof cut short", (headers, proof) => ({ status: 204, proof: proof.slice(0, 63) })],
    ["right proof on another status", (headers, proof) => ({ status: 200, proof })],
  ];
  for (const [name, impostor] of cases) {
    const probed = [];
    const { outcome, posted, requests } = await run((port, path, headers, proof, state) => {
      if (!probed.includes(port)) probed.push(port);
      if (path === "/sonuc") return { status: 200, tokens: { idToken: "id", accessToken: "a" } };
      return port === probed[0] ? impostor(headers, proof, state) : { status: 204, proof };
    });
    assert.equal(outcome.outcome, "done", name);
    const [first, second, open] = posted;
    assert.equal(probesOn(requests, first.port).length, 1, `${name}: one answer is enough to move on`);
    assert.equal(requests.filter((r) => r.path === "/sonuc" && r.port === first.port).length, 0, name);
    assert.equal(open.url, `https://web.example.org/?masaustu_giris=1#giris=${second.port}.${second.durum}`, name);
  }
});

test("after three ports answered by someone else the flow says so", async () => {
  const { outcome, posted, requests } = await run((port, path) =>
    path === "/durum" ? { status: 204 } : { status: 200 },
  );
  assert.deepEqual(outcome, { outcome: "foreignListener" });
  assert.deepEqual(
    posted.map((m) => m.type),
    ["yerel_giris", "yerel_giris", "yerel_giris"],
  );
  assert.equal(requests.length, 3, "one probe per port, nothing else");
});

test("the flow gives up after four silent ports, or when the listener refuses", async () => {
  const silent = await run(() => null);
  assert.deepEqual(silent.outcome, { outcome: "listenerFailed" });
  assert.deepEqual(
    silent.posted.map((m) => m.type),
    ["yerel_giris", "yerel_giris", "yerel_giris", "yerel_giris"],
  );

  const refused = await run((port, path, headers, proof) =>
    path === "/durum" ? { status: 204, proof } : { status: 403 },
  );
  assert.deepEqual(refused.outcome, { outcome: "refused" });
});

test("the proof check agrees with the plug-in's listener", async () => {
  // The same vector as the listener's own test: state "a" × 64, challenge 00112233…eeff.
  const state = "a".repeat(64);
  const challenge = "00112233445566778899aabbccddeeff";
  const proof = "e4cb473eeca8e297f112eca56e348c74706c6dc31a8520b7af0dd65c67363869";
  const cases = [
    [proof, true],
    [`${proof.slice(0, 63)}8`, false],
    [proof.toUpperCase(), false],
    [` ${proof}`, false],
    ["", false],
    [null, false],
  ];
  for (const [offered, expected] of cases) {
    assert.equal(await proofMatches(webcrypto.subtle, state, challenge, offered), expected, String(offered));
  }
});

test("sign-in is offered only with a service origin, and posts through the window's channel", () => {
  const cases = [
    [undefined, null],
    ["", null],
    ["  ", null],
    ["https://web.example.org/", "https://web.example.org"],
  ];
  for (const [value, expected] of cases) assert.equal(serviceOrigin(value), expected, String(value));
  const sent = [];
  const ipc = {
    postMessage(text) {
      sent.push(["ipc", this === ipc, text]);
    },
  };
  const webview = {
    postMessage(text) {
      sent.push(["webview", this === webview, text]);
    },
  };
  pagePoster({ ipc, chrome: { webview } })("a");
  pagePoster({ chrome: { webview } })("b");
  assert.deepEqual(sent, [
    ["ipc", true, "a"],
    ["webview", true, "b"],
  ]);
  assert.equal(pagePoster({}), null);
});
