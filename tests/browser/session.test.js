// The session lives in the instance: two instances in one host keep their own settings, a second
// page of one instance shows what the first chose (and the first follows the second), a reload
// keeps everything, the project state keeps the public part only (its secrets stay in the user's
// own file), a peer that restarts comes back on the same strip with the same key, and a duplicated
// track gets a key of its own. Strips say what each peer is
// doing: waiting, connected, silent, lost.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, readdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { artifactPath, hostStarter, launchBrowser, openEditorPage, startPageServer, until } from './harness.js';
import { axeViolations } from './axe.js';

const TICKET = 'c0ffee00c0ffee00';

async function connected(p) {
  await until(async () => (await p.page.getByTestId('connection').getAttribute('data-state')) === 'open', 'the page to connect');
  return p;
}

const codeOf = (p) => until(async () => p.page.getByTestId('own-code').inputValue(), 'an invite code');
const stripState = async (p) => {
  const strips = p.page.getByTestId('peer-strip');
  return (await strips.count()) === 1 ? strips.first().getAttribute('data-state') : `${await strips.count()} strips`;
};
const waitState = (p, wanted, what, ms = 30000) => until(async () => (await stripState(p)) === wanted, what, ms, 200);

async function addCode(p, code) {
  await p.page.getByTestId('add-code').fill(code);
  await p.page.getByTestId('add-peer').click();
}

test('the session lives in the instance and its project', { timeout: 300000 }, async (t) => {
  const server = await startPageServer();
  const browser = await launchBrowser();
  const files = mkdtempSync(path.join(tmpdir(), 'varnik-session-'));
  const stateA = path.join(files, 'a.json');
  const stateB = path.join(files, 'b.json');
  const start = hostStarter(t, { input: 'sine:440' });
  t.after(async () => {
    await browser.close();
    server.stop();
  });
  const open = async (control, locale) =>
    connected(await openEditorPage(browser, { pageServerPort: server.port, ...control, locale }));

  const a = await start({ instances: 2, stateOut: stateA });
  let b = await start({ stateOut: stateB });
  const pa = await open(a.instances[0]);
  const pa2 = await open(a.instances[1]);
  let pb = await open(b);

  // Two instances on two tracks: each its own name.
  await pa.page.getByTestId('display-name').fill('Ayşe');
  await pa2.page.getByTestId('display-name').fill('Cem');
  await pb.page.getByTestId('display-name').fill('Bora');
  await pa.page.getByTestId('relay-address').fill('127.0.0.1:9');
  await pa.page.getByTestId('relay-ticket').fill(TICKET);
  await pa.page.getByTestId('relay-apply').click();

  // Added, but Bora has not added Ayşe: waiting; then both ways: connected.
  const codeB = await codeOf(pb);
  await addCode(pa, codeB);
  await waitState(pa, 'waiting', 'the strip to wait');
  let violations = await axeViolations(pa.page);
  assert.deepEqual(violations, [], JSON.stringify(violations, null, 1));
  await addCode(pb, await codeOf(pa));
  await waitState(pa, 'direct', 'Ayşe to hear Bora');
  await pa.page.screenshot({ path: artifactPath('session-connected.png') });

  // A second page of the same instance shows the first one's settings, and the first follows it.
  const pa1b = await open(a.instances[0], 'tr-TR');
  await until(async () => (await pa1b.page.getByTestId('display-name').inputValue()) === 'Ayşe', 'the second page to show the name');
  assert.equal(await pa1b.page.getByTestId('relay-ticket').inputValue(), TICKET);
  await waitState(pa1b, 'direct', 'the second page to show the strip');
  await pa1b.page.getByTestId('language').selectOption('en');
  await pa1b.page.getByTestId('metronome-bpm').fill('97');
  await pa1b.page.getByTestId('metronome-bpm').dispatchEvent('change');
  await until(async () => (await pa.page.getByTestId('metronome-bpm').inputValue()) === '97', 'the first page to follow');
  assert.equal(await pa.page.evaluate(() => document.documentElement.lang), 'en');
  // A tempo out of range is refused, said so, and taken nowhere; the light beats while it is on.
  await pa.page.getByTestId('metronome-bpm').fill('500');
  await pa.page.getByTestId('metronome-bpm').dispatchEvent('change');
  assert.match(await pa.page.getByTestId('metronome-error').textContent(), /500/);
  assert.equal(await pa.page.getByTestId('metronome-bpm').inputValue(), '500');
  await pa.page.getByTestId('metronome-on').check();
  await until(async () => (await pa1b.page.getByTestId('metronome-on').isChecked()), 'the second page to show the metronome on');
  assert.equal(await pa1b.page.getByTestId('metronome-bpm').inputValue(), '97');
  await until(async () => (await pa.page.getByTestId('metronome-beat').getAttribute('data-beat')) === 'bar', 'the bar\'s first beat to light', 5000, 10);
  await pa.page.getByTestId('metronome-bpm').fill('97');
  await pa.page.getByTestId('metronome-bpm').dispatchEvent('change');
  assert.equal(await pa.page.getByTestId('metronome-error').textContent(), '');
  assert.equal(await pa2.page.getByTestId('display-name').inputValue(), 'Cem');
  assert.equal(await pa2.page.getByTestId('metronome-bpm').inputValue(), '120');

  // A reload keeps it all.
  await pa.page.reload();
  await connected(pa);
  await until(async () => (await pa.page.getByTestId('display-name').inputValue()) === 'Ayşe', 'the name after a reload');
  await waitState(pa, 'direct', 'the strip after a reload');

  // Bora's DAW goes away: silent, then lost.
  await b.stop();
  await waitState(pa, 'silent', 'the strip to fall silent', 10000);
  await waitState(pa, 'lost', 'the strip to be lost', 20000);
  violations = await axeViolations(pa.page);
  assert.deepEqual(violations, [], JSON.stringify(violations, null, 1));
  await pa.page.screenshot({ path: artifactPath('session-lost.png') });

  // Bora's project opens again: the same key and participant, a new relay id; its code replaces the strip.
  b = await start({ stateIn: stateB, stateDir: b.stateDir });
  pb = await open(b);
  await until(async () => (await pb.page.getByTestId('display-name').inputValue()) === 'Bora', 'Bora\'s name from the project');
  const newCodeB = await codeOf(pb);
  assert.notEqual(newCodeB, codeB);
  const invite = (code) => JSON.parse(Buffer.from(code, 'base64url').toString());
  assert.equal(invite(newCodeB).anahtar, invite(codeB).anahtar);
  assert.equal(invite(newCodeB).uye, invite(codeB).uye);
  assert.match(invite(codeB).uye, /^[0-9a-f]{16}$/);
  await addCode(pa, newCodeB);
  await until(async () => (await pa.page.locator('#notice').textContent()).includes('Bora'), 'the rejoined notice');
  await waitState(pa, 'direct', 'Bora\'s new incarnation to be heard on the same strip');

  // Ayşe's project: the public part, with nothing secret in it. Her page saves its session a moment
  // after a change, and the instance writes the secrets a moment after that: Bora's new code is in
  // her file before her DAW goes.
  const keyB = JSON.parse(Buffer.from(newCodeB, 'base64url').toString()).anahtar;
  const secretsOfA = path.join(a.stateDir, 'Varnik', 'VarnikVST', 'oturumlar');
  await until(() => readdirSync(secretsOfA).filter((name) => name.endsWith('.json'))
    .some((name) => readFileSync(path.join(secretsOfA, name), 'utf8').includes(newCodeB)), 'Bora\'s new code in Ayşe\'s secrets');
  await a.stop();
  const project = readFileSync(stateA, 'utf8');
  assert.match(project, /Ayşe|Ay\\u015fe/);
  for (const secret of [TICKET, keyB, newCodeB, codeB]) assert.ok(!project.includes(secret), `the project holds a secret: ${secret}`);

  // Opened again by this user: everything back, the key too. A second track with the same state (a
  // duplicated one) is another musician: a key of its own, and the page says the peers need its code.
  // Elsewhere: the public part, and a request for codes.
  const again = await start({ stateIn: stateA, stateDir: a.stateDir, instances: 2 });
  const back = await open(again.instances[0]);
  await until(async () => (await back.page.getByTestId('relay-ticket').inputValue()) === TICKET, 'the ticket from the user\'s file');
  const twin = await open(again.instances[1]);
  await until(async () => /yeni bir kimliğin|a new identity/.test(await twin.page.locator('#notice').textContent()), 'the new identity notice');
  await twin.page.screenshot({ path: artifactPath('session-new-identity.png') });
  assert.doesNotMatch(await back.page.locator('#notice').textContent(), /yeni bir kimliğin|a new identity/);
  assert.notEqual(invite(await codeOf(twin)).anahtar, invite(await codeOf(back)).anahtar);
  // Both reopened, both with their keys: they find each other again with no code pasted.
  await waitState(back, 'direct', 'Bora to be heard again with no code pasted');
  const elsewhere = await start({ stateIn: stateA });
  const other = await open(elsewhere);
  await until(async () => (await other.page.getByTestId('display-name').inputValue()) === 'Ayşe', 'the name elsewhere');
  assert.equal(await other.page.getByTestId('relay-ticket').inputValue(), '');
  assert.equal(await other.page.getByTestId('peer-strip').count(), 0);
  await until(async () => /Bora/.test(await other.page.locator('#notice').textContent()), 'the request for Bora\'s code');
  assert.deepEqual([...pa.errors, ...pa2.errors, ...pa1b.errors, ...pb.errors, ...back.errors, ...twin.errors, ...other.errors], []);
});
