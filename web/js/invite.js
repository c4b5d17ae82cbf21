// Invite codes: what one participant hands another so that the two pages can add each other as
// peers, and the choice of the address to reach a peer by. No DOM here.
//
// A code is base64url (no padding) of UTF-8 JSON:
//   { "v": 1, "ad": display name, "anahtar": base64 of the 32-byte public key,
//     "aktarma": relay id as 16 hex digits,
//     "public_ip": dotted IPv4 or null, "public_port": 0-65535 (0 when unknown),
//     "local_ip": LAN address or null, "port": the engine's UDP port,
//     "tel": peer-link generation (optional),
//     "blok_us": the host's block length in microseconds (optional),
//     "uye": the participant's id, 16 hex digits made from the key, the same across restarts
//            (optional),
//     "metronom": { "bpm", "olcu", "baslangic", "degisim" } (optional) }
// The metronome part carries the shared beat grid; `degisim` is when its owner last changed the
// tempo or metre (ms since the epoch, 0 for untouched defaults).

export const INVITE_VERSION = 1;
export const MAX_CODE_LENGTH = 2048;
// The most text a paste may hold around a code (a chat message, a mail).
export const MAX_PASTE_LENGTH = 8 * MAX_CODE_LENGTH;
export const MAX_NAME_LENGTH = 40;
export const LOOPBACK = "127.0.0.1";
// A host block a greeting or a code may give, in microseconds (a whole second at most).
export const MAX_BLOCK_US = 1000000;

const BASE64URL = /^[A-Za-z0-9_-]+$/;
const BASE64_KEY = /^[A-Za-z0-9+/]{43}=$/;
const HEX16 = /^[0-9a-fA-F]{16}$/;

// Errors a decode can report; the page shows a text for each.
export const InviteError = Object.freeze({
  empty: "empty", // nothing pasted
  size: "size", // longer than any real code
  format: "format", // not base64url of a JSON object of this version
  fields: "fields", // a field missing or of the wrong type
  key: "key", // the key is not base64 of exactly 32 bytes
  newer: "newer", // a code of a newer version than this page reads
});

// A key text as the plug-in accepts it: canonical base64 (padding present, trailing bits zero)
// of exactly 32 bytes, white space around it allowed.
export function isValidKey(text) {
  if (typeof text !== "string") return false;
  const trimmed = text.trim();
  if (!BASE64_KEY.test(trimmed)) return false;
  const bytes = fromBase64(trimmed);
  return bytes !== null && bytes.length === 32 && toBase64(bytes) === trimmed;
}

export function isIPv4(text) {
  if (typeof text !== "string") return false;
  const parts = text.split(".");
  return (
    parts.length === 4 &&
    parts.every((part) => /^(0|[1-9][0-9]{0,2})$/.test(part) && Number(part) <= 255)
  );
}

function isIPv6(text) {
  return typeof text === "string" && text.length <= 45 && /^[0-9a-fA-F:.]+$/.test(text) && text.split(":").length >= 3;
}

// Control characters become spaces; the cut never leaves half a surrogate pair behind (it would
// make the JSON the engine reads invalid).
export function cleanName(name) {
  return String(name ?? "")
    .replace(/[\u0000-\u001f\u007f]/g, " ")
    .trim()
    .slice(0, MAX_NAME_LENGTH)
    .replace(/[\ud800-\udbff]$/, "");
}

// The code for this participant from the plug-in's greeting (see protocol.js), a display name and
// the metronome settings and the participant id (the greeting's, made from the key, when it has
// one); null while there is no stream engine to invite to. The key in it is public: reading the
// code lets nobody listen or speak as us.
export function inviteFromHello(hello, name, metronome, uye = null) {
  if (!hello || !hello.engine) return null;
  const invite = {
    v: INVITE_VERSION,
    ad: cleanName(name),
    anahtar: hello.anahtar,
    aktarma: hello.aktarma,
    public_ip: hello.public_ip,
    public_port: hello.public_port,
    local_ip: hello.local_ip,
    port: hello.port,
  };
  if (Number.isInteger(hello.tel)) invite.tel = hello.tel;
  if (isInteger(hello.blok_us, 1, MAX_BLOCK_US)) invite.blok_us = hello.blok_us;
  const id = typeof hello.uye === "string" && HEX16.test(hello.uye) ? hello.uye : uye;
  if (typeof id === "string" && HEX16.test(id)) invite.uye = id.toLowerCase();
  if (metronome) {
    invite.metronom = {
      bpm: metronome.bpm,
      olcu: metronome.olcu,
      baslangic: metronome.baslangic,
      degisim: metronome.degisim ?? 0,
    };
  }
  return invite;
}

export function encodeInvite(invite) {
  return encodeJsonCode(invite);
}

// { ok: true, invite } with the fields normalised, or { ok: false, error } (InviteError). Codes
// come pasted from chats and mails: white space anywhere in the text is dropped first (a code
// wrapped over lines); when that is no code, the longest run of base64url characters that is one,
// in the text as pasted or with its white space dropped (a code in quotes, before a full stop,
// inside a sentence, wrapped inside quotes). A run that is a code of a newer
// version, or a code with broken fields, says so.
export function decodeInvite(code) {
  return findCode(code, decodeCode);
}

// The search decodeInvite does, with `decodeOne` reading one candidate text (a code of another
// kind, the room code, is found the same way).
export function findCode(code, decodeOne) {
  const raw = String(code ?? "");
  if (raw.trim() === "") return fail(InviteError.empty);
  if (raw.length > MAX_PASTE_LENGTH) return fail(InviteError.size);
  const joined = raw.replace(/\s+/g, "");
  const whole = decodeOne(joined);
  if (whole.ok || (whole.error !== InviteError.format && whole.error !== InviteError.size)) return whole;
  // Runs of the text as pasted, and of the text with its line breaks dropped (a wrapped code).
  const separator = /[^A-Za-z0-9_-]+/;
  const runs = [...new Set([...raw.split(separator), ...joined.split(separator)])].filter((run) => run !== "");
  runs.sort((a, b) => b.length - a.length);
  let found = whole;
  for (const run of runs) {
    const result = decodeOne(run);
    if (result.ok) return result;
    if (found.error === InviteError.format || found.error === InviteError.size) {
      if (result.error !== InviteError.format && result.error !== InviteError.size) found = result;
    }
  }
  return found;
}

// One candidate text as a JSON object of this version: { ok, value } or the error.
export function decodeJsonCode(code) {
  const text = code.replace(/=+$/, "");
  if (text === "") return fail(InviteError.format);
  if (text.length > MAX_CODE_LENGTH) return fail(InviteError.size);
  if (!BASE64URL.test(text) || text.length % 4 === 1) return fail(InviteError.format);
  const bytes = fromBase64Url(text);
  if (bytes === null) return fail(InviteError.format);
  let value;
  try {
    value = JSON.parse(new TextDecoder("utf-8", { fatal: true }).decode(bytes));
  } catch {
    return fail(InviteError.format);
  }
  if (isObject(value) && Number.isInteger(value.v) && value.v > INVITE_VERSION) return fail(InviteError.newer);
  if (!isObject(value) || value.v !== INVITE_VERSION) return fail(InviteError.format);
  return { ok: true, value };
}

// base64url of the UTF-8 JSON of `value`, without padding.
export function encodeJsonCode(value) {
  return toBase64Url(new TextEncoder().encode(JSON.stringify(value)));
}

// base64url without padding, and back (null for text that is not base64url).
export function toBase64Url(bytes) {
  return toBase64(bytes).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

export function fromBase64Url(text) {
  return fromBase64(text.replace(/-/g, "+").replace(/_/g, "/"));
}

// A room member's card (see room.js) as the engine hands it over: the invite fields of a member
// as a decoded code has them, plus `zaman`, when the card was made (ms since the epoch, 0 when
// missing). Null for anything that is not a card of this version with a participant id: the
// engine has opened it under the room's key, but what the member wrote is outside text.
export function inviteFromCard(value) {
  if (!isObject(value) || value.v !== INVITE_VERSION || typeof value.uye !== "string") return null;
  const checked = checkFields(value);
  if (!checked.ok) return null;
  const zaman = value.zaman;
  return { ...checked.invite, zaman: typeof zaman === "number" && Number.isFinite(zaman) && zaman >= 0 ? zaman : 0 };
}

function decodeCode(code) {
  const decoded = decodeJsonCode(code);
  // A room code is no invite code: it is found by its own reader.
  if (!decoded.ok || decoded.value.oda !== undefined) return decoded.ok ? fail(InviteError.format) : decoded;
  return checkFields(decoded.value);
}

function checkFields(value) {
  const { ad, anahtar, aktarma, public_ip, public_port, local_ip, port, tel, metronom, uye, blok_us } = value;
  const fieldsOk =
    typeof ad === "string" &&
    ad.length <= 4 * MAX_NAME_LENGTH &&
    typeof anahtar === "string" &&
    typeof aktarma === "string" &&
    HEX16.test(aktarma) &&
    (public_ip === null || isIPv4(public_ip)) &&
    isInteger(public_port, 0, 65535) &&
    (local_ip === null || isIPv4(local_ip) || isIPv6(local_ip)) &&
    isInteger(port, 1, 65535) &&
    (tel === undefined || isInteger(tel, 0, 255)) &&
    (blok_us === undefined || isInteger(blok_us, 1, MAX_BLOCK_US)) &&
    (metronom === undefined || isMetronome(metronom)) &&
    (uye === undefined || (typeof uye === "string" && HEX16.test(uye)));
  if (!fieldsOk) return fail(InviteError.fields);
  if (!isValidKey(anahtar)) return fail(InviteError.key);
  const invite = {
    v: INVITE_VERSION,
    ad: cleanName(ad),
    anahtar: anahtar.trim(),
    aktarma: aktarma.toLowerCase(),
    public_ip,
    public_port,
    local_ip,
    port,
  };
  if (tel !== undefined) invite.tel = tel;
  if (blok_us !== undefined) invite.blok_us = blok_us;
  if (uye !== undefined) invite.uye = uye.toLowerCase();
  if (metronom !== undefined) {
    invite.metronom = {
      bpm: metronom.bpm,
      olcu: metronom.olcu,
      baslangic: metronom.baslangic,
      degisim: metronom.degisim ?? 0,
    };
  }
  return { ok: true, invite };
}

function isMetronome(value) {
  return (
    isObject(value) &&
    typeof value.bpm === "number" &&
    value.bpm >= 30 &&
    value.bpm <= 300 &&
    isInteger(value.olcu, 1, 12) &&
    typeof value.baslangic === "number" &&
    Number.isFinite(value.baslangic) &&
    value.baslangic >= 0 &&
    (value.degisim === undefined || (typeof value.degisim === "number" && Number.isFinite(value.degisim) && value.degisim >= 0))
  );
}

// Two engines are taken to run on this machine when their LAN addresses are equal (both known, or
// both unknown) and so are their public addresses, except when only the public address is known:
// two machines behind one router whose LAN probes failed look alike, and the public address is
// the one that can still work for them. With nothing known at all loopback is the only address
// that can reach the peer anyway.
export function sameMachine(mine, theirs) {
  if (mine.local_ip !== theirs.local_ip || mine.public_ip !== theirs.public_ip) return false;
  return mine.local_ip !== null || mine.public_ip === null;
}

// The address to send to: { ip, port, yol } with yol "loopback", "lan" or "public".
// Same machine: loopback and the peer's engine port. Same public address: the peer's LAN address.
// Otherwise its public address; when it has none, its LAN address (a network without STUN), and
// failing that loopback.
export function chooseAddress(mine, theirs) {
  if (sameMachine(mine, theirs)) return { ip: LOOPBACK, port: theirs.port, yol: "loopback" };
  const samePublic = mine.public_ip !== null && mine.public_ip === theirs.public_ip;
  if (samePublic && theirs.local_ip !== null) return { ip: theirs.local_ip, port: theirs.port, yol: "lan" };
  if (theirs.public_ip !== null && theirs.public_port > 0) {
    return { ip: theirs.public_ip, port: theirs.public_port, yol: "public" };
  }
  if (theirs.local_ip !== null) return { ip: theirs.local_ip, port: theirs.port, yol: "lan" };
  return { ip: LOOPBACK, port: theirs.port, yol: "loopback" };
}

// Whether to take over the beat grid (bpm, olcu, baslangic, degisim) of a peer's code: the most
// recent change wins, and between untouched or equally recent settings the earlier start does.
// Both sides reach the same grid whichever code is pasted first.
export function prefersTheirMetronome(mine, theirs) {
  if (!theirs) return false;
  if (!mine) return true;
  const a = mine.degisim ?? 0;
  const b = theirs.degisim ?? 0;
  if (b !== a) return b > a;
  if (theirs.baslangic !== mine.baslangic) return theirs.baslangic < mine.baslangic;
  return theirs.bpm !== mine.bpm || theirs.olcu !== mine.olcu
    ? theirs.bpm * 100 + theirs.olcu < mine.bpm * 100 + mine.olcu
    : false;
}

// ---------------------------------------------------------------------------------------------

function fail(error) {
  return { ok: false, error };
}

function isObject(value) {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function isInteger(value, low, high) {
  return Number.isInteger(value) && value >= low && value <= high;
}

function toBase64(bytes) {
  let binary = "";
  for (const byte of bytes) binary += String.fromCharCode(byte);
  return globalThis.btoa(binary);
}

function fromBase64(text) {
  try {
    const binary = globalThis.atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
    return bytes;
  } catch {
    return null;
  }
}
