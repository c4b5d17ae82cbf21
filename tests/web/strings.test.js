// The string table: the texts the page looks up by a computed key exist in both languages.
import assert from "node:assert/strict";
import { test } from "node:test";

import { InviteError } from "../../web/js/invite.js";
import { ROOM_FULL_REASONS } from "../../web/js/protocol.js";
import { hasKey, pickLanguage, setLanguage, t } from "../../web/js/strings.js";

test("computed keys have texts, Turkish for Turkish browsers and English otherwise", () => {
  const keys = [
    ...Object.values(InviteError).map((error) => `error.${error}`),
    ...["done", "listenerFailed", "foreignListener", "refused", "timeout", "cancelled"].map((outcome) => `signin.${outcome}`),
    ...["loopback", "lan", "public"].map((route) => `via.${route}`),
    ...["registering", "registered", "noAnswer"].map((state) => `relay.${state}`),
    ...ROOM_FULL_REASONS.map((reason) => `room.full.${reason}`),
    "error.roomFields",
  ];
  for (const key of keys) assert.ok(hasKey(key), key);

  assert.deepEqual(["tr-TR", "tr", "TR", "en-US", "de", undefined].map(pickLanguage), ["tr", "tr", "tr", "en", "en", "en"]);
  setLanguage("tr-TR");
  assert.equal(t("signin.listenerFailed"), "Yerel giriş dinleyicisi açılamadı");
  assert.equal(t("notice.added", { name: "Ayşe" }), "Ayşe eklendi.");
  setLanguage("en-GB");
  assert.equal(t("signin.button"), "Sign in");
});

test("every text the store and the views name by its key is in the table", async () => {
  const { readFile } = await import("node:fs/promises");
  const missing = [];
  let named = 0;
  for (const file of ["store.js", "views/page.js", "views/peers.js"]) {
    const source = await readFile(new URL(`../../web/js/${file}`, import.meta.url), "utf8");
    for (const [, key] of source.matchAll(/"((?:notice|error|room|relay|mix|conn|strip|peers|metro|events)\.[A-Za-z.]+[A-Za-z])"/g)) {
      named += 1;
      if (!hasKey(key)) missing.push(`${file}: ${key}`);
    }
  }
  assert.deepEqual(missing, []);
  assert.ok(named > 40, `only ${named} keys found: the pattern no longer matches how keys are written`);
});
