// What a peer strip says of its peer: one state at a time, from the engine's status row for it (the
// datagrams received, the silence since the last one, whether the relay carries them) and how long
// ago the peer was added. No DOM here.
//
//   waiting   added, nothing heard yet (after WAITING_HINT_AFTER_MS, with a hint why)
//   direct    audio arriving straight from the peer
//   relay     audio arriving through the relay
//   silent    heard before, nothing for SILENT_AFTER_MS or more
//   lost      heard before, nothing for LOST_AFTER_MS or more

export const SILENT_AFTER_MS = 2000;
export const LOST_AFTER_MS = 10000;
export const WAITING_HINT_AFTER_MS = 10000;

// { state, silentMs, hint }: `silentMs` for silent and lost, `hint` true for a long wait.
export function peerState(row, addedMs, nowMs) {
  if (!row || !(row.alinan > 0)) {
    return { state: "waiting", silentMs: null, hint: nowMs - addedMs >= WAITING_HINT_AFTER_MS };
  }
  const silentMs = Number.isFinite(row.sessizlik_ms) ? row.sessizlik_ms : 0;
  if (silentMs >= LOST_AFTER_MS) return { state: "lost", silentMs, hint: false };
  if (silentMs >= SILENT_AFTER_MS) return { state: "silent", silentMs, hint: false };
  return { state: row.aktarmada ? "relay" : "direct", silentMs: null, hint: false };
}

export function isConnected(state) {
  return state === "direct" || state === "relay";
}

// How well a connected peer comes through, from one status to the next (`before`, the row of the
// status before, null for the first): "good", "shaky" or "bad", by the share of datagrams lost and
// of frames concealed in between, and the jitter. Null without two rows' counters to compare.
export const QUALITY_LIMITS = Object.freeze({
  shaky: { lost: 0.01, concealed: 0.01, jitterMs: 8 },
  bad: { lost: 0.05, concealed: 0.05, jitterMs: 20 },
});

export function quality(before, row) {
  const counts = ["alinan", "kayip", "gizlenen"];
  if (!before || counts.some((key) => !Number.isInteger(row?.[key]) || !Number.isInteger(before[key]))) return null;
  const received = row.alinan - before.alinan;
  const lost = row.kayip - before.kayip;
  const concealed = row.gizlenen - before.gizlenen;
  if (received < 0 || lost < 0 || concealed < 0 || received + lost === 0) return null; // counters started again
  const shares = { lost: lost / (received + lost), concealed: concealed / Math.max(1, received), jitterMs: row.titreme_ms ?? 0 };
  const over = (limits) => Object.keys(limits).some((key) => shares[key] >= limits[key]);
  if (over(QUALITY_LIMITS.bad)) return "bad";
  return over(QUALITY_LIMITS.shaky) ? "shaky" : "good";
}
