// A strip's state over sequences of status rows, as a peer is added, heard, goes quiet, comes back
// and is lost.
import assert from "node:assert/strict";
import { test } from "node:test";

import { isConnected, peerState, quality } from "../../web/js/peer_state.js";

const row = (alinan, sessizlik_ms, aktarmada = false) => ({ alinan, sessizlik_ms, aktarmada });

test("each status sequence reads as the states a musician should see", () => {
  const sequences = [
    {
      what: "never answers: waiting, then waiting with the hint",
      steps: [
        [null, 0, "waiting", false],
        [row(0, 0), 3000, "waiting", false],
        [row(0, 0), 10000, "waiting", true],
        [row(0, 19200), 19200, "waiting", true],
      ],
    },
    {
      what: "connects direct, goes quiet, is lost, comes back through the relay",
      steps: [
        [row(0, 0), 0, "waiting", false],
        [row(200, 5), 1000, "direct", false],
        [row(400, 1999), 3000, "direct", false],
        [row(400, 2000), 3001, "silent", false],
        [row(400, 9999), 11000, "silent", false],
        [row(400, 10000), 11001, "lost", false],
        [row(600, 3, true), 20000, "relay", false],
      ],
    },
    {
      what: "a row without a silence figure counts as hearing now",
      steps: [[{ alinan: 5 }, 0, "direct", false]],
    },
  ];
  for (const { what, steps } of sequences) {
    for (const [status, now, state, hint] of steps) {
      const got = peerState(status, 0, now);
      assert.equal(got.state, state, `${what}: at ${now} ms`);
      assert.equal(got.hint, hint, `${what}: hint at ${now} ms`);
      if (state === "silent" || state === "lost") assert.equal(got.silentMs, status.sessizlik_ms);
    }
  }
  assert.deepEqual(["waiting", "direct", "relay", "silent", "lost"].map(isConnected), [false, true, true, false, false]);
});

test("a connected peer's quality from one status to the next: loss, concealment and jitter", () => {
  const before = { alinan: 1000, kayip: 10, gizlenen: 5, titreme_ms: 1 };
  const after = (received, lost, concealed, jitter = 1) =>
    ({ alinan: 1000 + received, kayip: 10 + lost, gizlenen: 5 + concealed, titreme_ms: jitter });
  const cases = [
    ["clean", before, after(200, 0, 0), "good"],
    ["just under a shaky loss", before, after(200, 2, 0), "good"],
    ["1 % lost", before, after(198, 2, 0), "shaky"],
    ["some frames concealed", before, after(200, 0, 3), "shaky"],
    ["jitter of 8 ms", before, after(200, 0, 0, 8), "shaky"],
    ["5 % lost", before, after(190, 10, 0), "bad"],
    ["a tenth concealed", before, after(200, 0, 20), "bad"],
    ["jitter of 25 ms", before, after(200, 0, 0, 25), "bad"],
    ["the first status", null, after(200, 0, 0), null],
    ["nothing arrived nor was lost", before, after(0, 0, 0), null],
    ["counters started again (a new player)", before, { alinan: 5, kayip: 0, gizlenen: 0, titreme_ms: 1 }, null],
    ["a counter unknown", before, { ...after(200, 0, 0), kayip: null }, null],
  ];
  for (const [what, a, b, expected] of cases) assert.equal(quality(a, b), expected, what);
});
