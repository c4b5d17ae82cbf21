// A room's members as peers: what the instance's roster (the members' cards, `oda_uyeleri`) does
// to the page's list of peers, and the room's beat grid. No DOM here.
//
// A member's strip is found by its participant id, so a member who restarted (a new key and relay
// id) keeps the strip, its levels, mute and solo; a member whose card is gone loses it, and the
// mix is remembered by participant id should the member come back. Peers added from invite codes
// are never touched: a card of one of them is left out while that peer is listed.

import { prefersTheirMetronome } from "./invite.js";
import { MAX_PEERS } from "./protocol.js";

// Mixes remembered for members who left (more than a room holds, so a whole band fits), and relay
// ids of incarnations that members have restarted out of.
export const REMEMBERED_MIXES = 2 * MAX_PEERS;
export const REMEMBERED_RETIRED = 4 * MAX_PEERS;

const MIX_DEFAULT = Object.freeze({ gain: 1, pan: 0, mute: false, solo: false });

// The cards that describe other members: none of this participant's own (an earlier incarnation of
// this instance may still have a card in the room), one per participant (the newest by `zaman`: a
// restarted member's old card lingers until it lapses), none of an incarnation that member has
// restarted out of (in `retired`, relay ids: the old card would otherwise take the strip back when
// the new one goes), and no relay id or key twice. self: { uye, aktarma, anahtar }.
export function rosterCards(cards, self, retired) {
  const newestFirst = cards.filter((card) => !retired.has(card.aktarma)).sort((a, b) => b.zaman - a.zaman);
  const seen = new Set();
  const kept = [];
  for (const card of newestFirst) {
    if (card.uye === self.uye || card.aktarma === self.aktarma || card.anahtar === self.anahtar) continue;
    const marks = [`u${card.uye}`, `r${card.aktarma}`, `k${card.anahtar}`];
    if (marks.some((mark) => seen.has(mark))) continue;
    for (const mark of marks) seen.add(mark);
    kept.push(card);
  }
  return kept;
}

// What the roster `cards` (from rosterCards) does to `peers` (the page's list: invite peers and
// members, `oda: true`), in place of it: { peers, added, rejoined, updated, removed, full }.
// added, updated, removed: the member peers concerned; rejoined: [{ peer, old }] with the relay id
// its strip had; full: the cards left out because the page holds MAX_PEERS peers. Member peer
// objects that stay are the same objects, changed in place. `remembered` (uye -> mix) gives a
// returning member its mix and keeps those of the members who went; `retired` is given the relay
// ids members restarted out of.
export function applyRoster(peers, cards, remembered, retired) {
  const invitePeers = peers.filter((peer) => !peer.oda);
  const members = peers.filter((peer) => peer.oda);
  const result = { peers: [], added: [], rejoined: [], updated: [], removed: [], full: [] };
  const kept = new Set();
  const fresh = [];
  let room = MAX_PEERS - peers.length;
  for (const card of cards) {
    const listed = invitePeers.some(
      (peer) => (peer.uye && peer.uye === card.uye) || peer.kimlik === card.aktarma || peer.invite.anahtar === card.anahtar,
    );
    if (listed) continue;
    const member = members.find((peer) => !kept.has(peer) && peer.uye === card.uye) ??
      members.find((peer) => !kept.has(peer) && peer.kimlik === card.aktarma);
    if (member) {
      kept.add(member);
      if (member.kimlik !== card.aktarma || member.invite.anahtar !== card.anahtar) {
        result.rejoined.push({ peer: member, old: member.kimlik });
        if (member.kimlik !== card.aktarma) keepBounded(retired, member.kimlik, REMEMBERED_RETIRED);
      } else if (!sameCard(member.invite, card)) {
        result.updated.push(member);
      }
      Object.assign(member, { kimlik: card.aktarma, name: card.ad, uye: card.uye, invite: card });
      continue;
    }
    fresh.push(card);
  }
  for (const member of members) {
    if (kept.has(member)) continue;
    result.removed.push(member);
    remember(remembered, member);
    room += 1;
  }
  for (const card of fresh) {
    if (room <= 0) {
      result.full.push(card);
      continue;
    }
    room -= 1;
    const mix = remembered.get(card.uye) ?? MIX_DEFAULT;
    remembered.delete(card.uye);
    result.added.push({
      kimlik: card.aktarma,
      name: card.ad,
      uye: card.uye,
      invite: card,
      gain: mix.gain,
      pan: mix.pan,
      mute: mix.mute,
      solo: mix.solo,
      via: null,
      oda: true,
    });
  }
  result.peers = [...peers.filter((peer) => !result.removed.includes(peer)), ...result.added];
  return result;
}

// Whether the roster changed anything the page shows or the engine uses.
export function rosterChanged(result) {
  return result.added.length + result.rejoined.length + result.updated.length + result.removed.length > 0;
}

// The card whose beat grid (bpm, olcu, baslangic, degisim) the room plays to, when it is not
// `mine`: the most recent change among the members (as between two invite codes), so that every
// member reaches the same grid. Null when `mine` is that grid. The members who took the grid up
// carry it too, on cards made after theirs: of the cards with that grid, the oldest is credited.
export function roomMetronome(mine, cards) {
  let best = mine;
  let winner = null;
  for (const card of cards) {
    if (!card.metronom) continue;
    if (prefersTheirMetronome(best, card.metronom)) {
      best = card.metronom;
      winner = card;
    } else if (winner && sameGrid(card.metronom, best) && card.zaman < winner.zaman) {
      winner = card;
    }
  }
  return winner;
}

const GRID_FIELDS = ["bpm", "olcu", "baslangic", "degisim"];
const sameGrid = (a, b) => GRID_FIELDS.every((key) => a[key] === b[key]);

// A member's mix, kept by participant id; the oldest goes once REMEMBERED_MIXES are kept.
function remember(remembered, member) {
  if (!member.uye) return;
  remembered.delete(member.uye);
  remembered.set(member.uye, { gain: member.gain, pan: member.pan, mute: member.mute, solo: member.solo });
  while (remembered.size > REMEMBERED_MIXES) remembered.delete(remembered.keys().next().value);
}

function keepBounded(set, value, most) {
  set.delete(value);
  set.add(value);
  while (set.size > most) set.delete(set.values().next().value);
}

// Cards are remade every few seconds: one that differs only in when it was made is the same.
const CARD_FIELDS = ["ad", "anahtar", "aktarma", "public_ip", "public_port", "local_ip", "port", "tel", "uye"];
function sameCard(a, b) {
  if (CARD_FIELDS.some((key) => a[key] !== b[key])) return false;
  return JSON.stringify(a.metronom ?? null) === JSON.stringify(b.metronom ?? null);
}

