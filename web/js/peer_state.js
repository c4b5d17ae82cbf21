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
