// Mute and solo over small mixes: the gain each peer is sent, and why a silenced one is silent.
import assert from "node:assert/strict";
import { test } from "node:test";

import { effectiveGain, silencedBy } from "../../web/js/mixer.js";

const peer = (gain, mute = false, solo = false) => ({ gain, mute, solo });

test("mute and solo give each peer the gain the engine should play it at", () => {
  const cases = [
    { what: "nobody muted or soloed: every gain as set", mix: [peer(1), peer(0.5), peer(2)], gains: [1, 0.5, 2], why: [null, null, null] },
    { what: "a muted peer is silent, the others keep their gains", mix: [peer(1, true), peer(0.5)], gains: [0, 0.5], why: ["mute", null] },
    { what: "one solo silences everyone else", mix: [peer(0.7), peer(1.5, false, true), peer(1)], gains: [0, 1.5, 0], why: ["solo", null, "solo"] },
    { what: "two solos are both heard", mix: [peer(1, false, true), peer(0.3), peer(0.8, false, true)], gains: [1, 0, 0.8], why: [null, "solo", null] },
    { what: "mute wins over the peer's own solo", mix: [peer(1, true, true), peer(1)], gains: [0, 0], why: ["mute", "solo"] },
    { what: "a muted soloed peer still silences the others", mix: [peer(1, true, true), peer(1, true), peer(1)], gains: [0, 0, 0], why: ["mute", "mute", "solo"] },
    { what: "a soloed peer at gain 0 stays at 0", mix: [peer(0, false, true), peer(1)], gains: [0, 0], why: [null, "solo"] },
    { what: "a lone peer, soloed", mix: [peer(1.2, false, true)], gains: [1.2], why: [null] },
  ];
  for (const { what, mix, gains, why } of cases) {
    assert.deepEqual(mix.map((p) => effectiveGain(p, mix)), gains, what);
    assert.deepEqual(mix.map((p) => silencedBy(p, mix)), why, what);
  }
});
