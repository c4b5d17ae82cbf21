// What each peer's gain comes to in this instance's mix once mute and solo are applied. Solo is
// local: it silences the others here only, and nothing of it reaches the peers. No DOM here.

// Why a peer is not heard: "mute" (its own mute), "solo" (another peer is soloed and it is not), or
// null when it is heard at its own gain. `peers` is everyone in the mix, `peer` among them.
export function silencedBy(peer, peers) {
  if (peer.mute) return "mute";
  if (!peer.solo && peers.some((other) => other.solo)) return "solo";
  return null;
}

// The gain to send to the engine for `peer`: 0 while silenced, otherwise its own gain.
export function effectiveGain(peer, peers) {
  return silencedBy(peer, peers) === null ? peer.gain : 0;
}
