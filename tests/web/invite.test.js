// Invite codes and the choice of a peer's address.
import assert from "node:assert/strict";
import { test } from "node:test";

import * as invite from "../../web/js/invite.js";

const KEY = Buffer.alloc(32, 7).toString("base64");
const OTHER_KEY = Buffer.alloc(32, 9).toString("base64");
const hello = {
  engine: true, anahtar: KEY, aktarma: "0011223344556677", port: 40001,
  local_ip: "192.168.1.20", public_ip: "203.0.113.9", public_port: 50000, tel: 2, esler_pcm: true, blok_us: 2667,
};
const metronome = { acik: true, bpm: 96, olcu: 3, ses: 1, kayma: 5, baslangic: 1700000000000, degisim: 0 };

const codeOf = (value) => Buffer.from(typeof value === "string" ? value : JSON.stringify(value)).toString("base64url");
const valid = invite.inviteFromHello(hello, "Çağrı Şenöz (bağlama)", metronome);

test("a code made from the greeting decodes to the same invitation", () => {
  const code = invite.encodeInvite(valid);
  assert.match(code, /^[A-Za-z0-9_-]+$/);
  const decoded = invite.decodeInvite(code);
  assert.deepEqual(decoded, { ok: true, invite: valid });
  assert.deepEqual(decoded.invite.metronom, { bpm: 96, olcu: 3, baslangic: 1700000000000, degisim: 0 });
  assert.equal(decoded.invite.blok_us, 2667, "the host's block travels in the code");
  assert.equal("blok_us" in invite.inviteFromHello({ ...hello, blok_us: null }, "x", metronome), false);
  // Pasted from a chat window: wrapped, with white space around.
  const wrapped = `  ${code.slice(0, 40)}\n${code.slice(40)}\n`;
  assert.deepEqual(invite.decodeInvite(wrapped), decoded);
  assert.equal(invite.inviteFromHello({ ...hello, engine: false }, "x", metronome), null);
  // The participant id is the greeting's (made from the key) over any the page kept.
  assert.equal(invite.inviteFromHello({ ...hello, uye: "00112233aabbccdd" }, "x", null, "ffffffffffffffff").uye, "00112233aabbccdd");
  assert.equal(invite.inviteFromHello({ ...hello, uye: null }, "x", null, "ffffffffffffffff").uye, "ffffffffffffffff");
});

test("a code pasted from a chat is found in the text around it", () => {
  const code = invite.encodeInvite(valid);
  const newer = codeOf({ ...valid, v: 7 });
  const cases = [
    ["in double quotes", `"${code}"`],
    ["in typographic quotes", `“${code}”`],
    ["before a full stop", `${code}.`],
    ["with trailing punctuation and a line break", `${code}!!\n`],
    ["inside a sentence", `Here is my code: ${code} - see you at eight`],
    ["after a word that also looks like base64url", `Code ${code}`],
    ["wrapped over lines in quotes", `'${code.slice(0, 50)}\n${code.slice(50)}'`],
  ];
  for (const [name, text] of cases) assert.deepEqual(invite.decodeInvite(text), { ok: true, invite: valid }, name);
  assert.deepEqual(invite.decodeInvite(`Try this: "${newer}".`), { ok: false, error: "newer" });
  assert.deepEqual(invite.decodeInvite("nothing to see here."), { ok: false, error: "format" });
});

test("bad codes are refused with the reason", () => {
  const cases = [
    ["nothing", "   ", "empty"],
    ["oversize", "A".repeat(invite.MAX_CODE_LENGTH + 1), "size"],
    ["not base64url", "abc$def", "format"],
    ["standard base64 alphabet", "ab+/cd", "format"],
    ["impossible length", "abcde", "format"],
    ["not UTF-8", Buffer.from([0xff, 0xfe, 0x7b]).toString("base64url"), "format"],
    ["not JSON", codeOf("hello there"), "format"],
    ["JSON array", codeOf([1, 2]), "format"],
    ["a newer version", codeOf({ ...valid, v: 2 }), "newer"],
    ["no version", codeOf({ ...valid, v: 0 }), "format"],
    ["more text than any paste", `${"x ".repeat(invite.MAX_PASTE_LENGTH)}`, "size"],
    ["missing key", codeOf({ ...valid, anahtar: undefined }), "fields"],
    ["missing relay id", codeOf({ ...valid, aktarma: undefined }), "fields"],
    ["relay id of 7 bytes", codeOf({ ...valid, aktarma: "00112233445566" }), "fields"],
    ["port as text", codeOf({ ...valid, port: "40001" }), "fields"],
    ["port out of range", codeOf({ ...valid, port: 70000 }), "fields"],
    ["public address not IPv4", codeOf({ ...valid, public_ip: "203.0.113" }), "fields"],
    ["name not text", codeOf({ ...valid, ad: 42 }), "fields"],
    ["host block of 0", codeOf({ ...valid, blok_us: 0 }), "fields"],
    ["host block not whole", codeOf({ ...valid, blok_us: 2666.5 }), "fields"],
    ["host block over a second", codeOf({ ...valid, blok_us: invite.MAX_BLOCK_US + 1 }), "fields"],
    ["metronome out of range", codeOf({ ...valid, metronom: { ...valid.metronom, bpm: 500 } }), "fields"],
    ["key of 31 bytes", codeOf({ ...valid, anahtar: Buffer.alloc(31, 1).toString("base64") }), "key"],
    ["key of 33 bytes", codeOf({ ...valid, anahtar: Buffer.alloc(33, 1).toString("base64") }), "key"],
    ["key without padding", codeOf({ ...valid, anahtar: KEY.slice(0, 43) }), "key"],
    ["key with trailing bits", codeOf({ ...valid, anahtar: `${KEY.slice(0, 42)}B=` }), "key"],
    ["key in base64url", codeOf({ ...valid, anahtar: Buffer.alloc(32, 0xfb).toString("base64url") + "=" }), "key"],
  ];
  for (const [name, code, error] of cases) {
    assert.deepEqual(invite.decodeInvite(code), { ok: false, error }, name);
  }
});

test("only canonical base64 of exactly 32 bytes is a key", () => {
  assert.ok(invite.isValidKey(KEY));
  assert.ok(invite.isValidKey(` ${OTHER_KEY}\n`));
  for (const bad of [null, "", KEY.slice(1), `${KEY}=`, KEY.replace(/.=$/, "B="), "!".repeat(43) + "="]) {
    assert.equal(invite.isValidKey(bad), false, String(bad));
  }
});

test("the address to reach a peer by", () => {
  const at = (local_ip, public_ip, port = 40002, public_port = 50002) => ({ local_ip, public_ip, port, public_port });
  const cases = [
    ["nothing known on either side (a test machine)", at(null, null, 40001), at(null, null), ["127.0.0.1", 40002, "loopback"]],
    ["same LAN and public address", at("192.168.1.20", "203.0.113.9"), at("192.168.1.20", "203.0.113.9"), ["127.0.0.1", 40002, "loopback"]],
    ["same LAN address, no public address", at("192.168.1.20", null), at("192.168.1.20", null), ["127.0.0.1", 40002, "loopback"]],
    ["same public address, other LAN address", at("192.168.1.20", "203.0.113.9"), at("192.168.1.30", "203.0.113.9"), ["192.168.1.30", 40002, "lan"]],
    ["same public address, LAN unknown on both", at(null, "203.0.113.9"), at(null, "203.0.113.9"), ["203.0.113.9", 50002, "public"]],
    ["different public addresses", at("192.168.1.20", "203.0.113.9"), at("192.168.1.20", "198.51.100.4"), ["198.51.100.4", 50002, "public"]],
    ["peer without public address", at("10.0.0.2", "203.0.113.9"), at("10.0.0.3", null), ["10.0.0.3", 40002, "lan"]],
    ["peer's public port unknown", at("10.0.0.2", "203.0.113.9"), at("10.0.0.3", "198.51.100.4", 40002, 0), ["10.0.0.3", 40002, "lan"]],
    ["peer with nothing known, this side known", at("10.0.0.2", "203.0.113.9"), at(null, null), ["127.0.0.1", 40002, "loopback"]],
  ];
  for (const [name, mine, theirs, [ip, port, yol]] of cases) {
    assert.deepEqual(invite.chooseAddress(mine, theirs), { ip, port, yol }, name);
  }
});

test("both sides settle on the same metronome grid whichever code is pasted first", () => {
  const grid = (degisim, baslangic, bpm = 120, olcu = 4) => ({ degisim, baslangic, bpm, olcu });
  const cases = [
    ["newer change wins", grid(5000, 1000), grid(9000, 3000), true],
    ["untouched: earlier start wins", grid(0, 3000), grid(0, 1000), true],
    ["same change time and start: slower tempo wins", grid(7, 1000, 120), grid(7, 1000, 90), true],
    ["identical grids", grid(7, 1000), grid(7, 1000), false],
  ];
  for (const [name, mine, theirs, adopt] of cases) {
    assert.equal(invite.prefersTheirMetronome(mine, theirs), adopt, name);
    assert.equal(invite.prefersTheirMetronome(theirs, mine), false, `${name}, other side`);
  }
  assert.equal(invite.prefersTheirMetronome(grid(0, 1), undefined), false);
});
