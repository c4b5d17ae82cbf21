// Room codes: one code for a band, naming the relay that keeps the room, a ticket for it, the
// room's secret and its name. Found in pasted text as invite codes are (invite.js). No DOM here.
//
// A code is base64url (no padding) of UTF-8 JSON:
//   { "v": 1, "aktarici": "IPv4:port", "bilet": ticket hex, "oda": 32-byte secret as base64url,
//     "ad": room name (optional) }

import {
  InviteError,
  MAX_NAME_LENGTH,
  cleanName,
  decodeJsonCode,
  encodeJsonCode,
  findCode,
  fromBase64Url,
  toBase64Url,
} from "./invite.js";
import { relayFieldsError } from "./relay_fields.js";

export const ROOM_SECRET_BYTES = 32;
// A room's name: what the page shows and writes is cut to MAX_NAME_LENGTH characters, and further
// to the bytes of UTF-8 the relay's own codes may carry.
export const MAX_ROOM_NAME_BYTES = 64;
const SECRET = /^[A-Za-z0-9_-]{43}$/;

// { ok: true, room } with the fields normalised, or { ok: false, error } (an InviteError).
export function decodeRoomCode(text) {
  return findCode(text, decodeOne);
}

function decodeOne(code) {
  const decoded = decodeJsonCode(code);
  if (!decoded.ok) return decoded;
  const { aktarici, bilet, oda, ad } = decoded.value;
  if (oda === undefined) return { ok: false, error: InviteError.format };
  const fieldsOk =
    typeof aktarici === "string" &&
    typeof bilet === "string" &&
    bilet !== "" &&
    relayFieldsError(aktarici, bilet) === "" &&
    typeof oda === "string" &&
    isSecret(oda) &&
    (ad === undefined || (typeof ad === "string" && ad.length <= 4 * MAX_NAME_LENGTH));
  if (!fieldsOk) return { ok: false, error: InviteError.fields };
  return { ok: true, room: { v: 1, aktarici, bilet: bilet.toLowerCase(), oda, ad: cleanRoomName(ad) } };
}

export function encodeRoomCode(room) {
  const value = { v: 1, aktarici: room.aktarici, bilet: room.bilet, oda: room.oda };
  if (room.ad) value.ad = room.ad;
  return encodeJsonCode(value);
}

// A new room on the relay at `aktarici` with `bilet`: a fresh secret from `fillRandom`
// (crypto.getRandomValues). Null when the relay fields are not usable.
export function makeRoom(aktarici, bilet, ad, fillRandom) {
  if (bilet === "" || relayFieldsError(aktarici, bilet) !== "") return null;
  const oda = toBase64Url(fillRandom(new Uint8Array(ROOM_SECRET_BYTES)));
  return { v: 1, aktarici, bilet: bilet.toLowerCase(), oda, ad: cleanRoomName(ad) };
}

// A name as a display name is cleaned (invite.js), then cut, by whole characters, to at most
// MAX_ROOM_NAME_BYTES of UTF-8.
export function cleanRoomName(name) {
  const encoder = new TextEncoder();
  let kept = "";
  let bytes = 0;
  for (const character of cleanName(name ?? "")) {
    bytes += encoder.encode(character).length;
    if (bytes > MAX_ROOM_NAME_BYTES) break;
    kept += character;
  }
  return kept.trim();
}

// Whether the text is canonical base64url of exactly 32 bytes (no padding, trailing bits zero).
function isSecret(text) {
  const bytes = SECRET.test(text) ? fromBase64Url(text) : null;
  return bytes !== null && bytes.length === ROOM_SECRET_BYTES && toBase64Url(bytes) === text;
}
