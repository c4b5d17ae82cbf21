// Rooms in the page, with a relay of our own (in open mode, the only kind that takes a room the page
// makes itself) and two instances: one page creates a room from the relay fields and copies its code, the other pastes it where invite codes go, and each shows the
// other connected on a strip labelled with the room, at the newest tempo in the room. The code is
// never in a log or a project. The second musician's DAW restarts: its page joins the room again by
// itself and the first page keeps the strip; it leaves, and the strip goes.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { ORIGIN, artifactPath, hostStarter, launchBrowser, openEditorPage, startPageServer, startRelay, until } from './harness.js';
import { axeViolations } from './axe.js';
import { layoutFaults } from './layout_faults.js';

const ROOM = 'Gece Grubu';
const STRIP_MIN_WIDTH = 180;

async function connected(p) {
  await until(async () => (await p.page.getByTestId('connection').getAttribute('data-state')) === 'open', 'the page to connect');
  await until(async () => p.page.getByTestId('own-code').inputValue(), 'the engine\'s greeting');
  return p;
}

// The one strip of a page, once it shows the peer named `name` connected (directly or by the relay).
async function connectedStrip(p, name, what, ms = 30000) {
  const strip = p.page.getByTestId('peer-strip');
  await until(async () => {
    if ((await strip.count()) !== 1) return false;
    const state = await strip.getAttribute('data-state');
    return (state === 'direct' || state === 'relay') && (await strip.getByTestId('peer-name').textContent()) === name;
  }, what, ms, 200);
  return strip;
}

test('two pages join one room with the room code and show each other connected', { timeout: 240000 }, async (t) => {
  const server = await startPageServer();
  t.after(() => server.stop());
  const browser = await launchBrowser();
  t.after(() => browser.close());
  const relay = await startRelay(['--open']);
  t.after(() => relay.stop());
  const files = mkdtempSync(path.join(tmpdir(), 'varnik-room-'));
  const stateB = path.join(files, 'b.json');
  const start = hostStarter(t, { input: 'sine:440' });
  const open = async (host, locale) =>
    connected(await openEditorPage(browser, { pageServerPort: server.port, ...host, locale }));

  const a = await start({});
  let b = await start({ stateOut: stateB });
  const pa = await open(a);
  let pb = await open(b, 'tr-TR');
  await pa.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: ORIGIN });
  await pa.page.getByTestId('display-name').fill('Ayşe');
  await pb.page.getByTestId('display-name').fill('Bora');

  // Ayşe sets the tempo (the room's newest change), then makes a room on the relay and copies its code.
  await pa.page.getByTestId('metronome-bpm').fill('97');
  await pa.page.getByTestId('metronome-bpm').dispatchEvent('change');
  const address = `127.0.0.1:${relay.port}`;
  await pa.page.getByTestId('relay-address').fill(address);
  await pa.page.getByTestId('relay-ticket').fill(relay.ticket);
  await pa.page.getByTestId('room-name').fill(ROOM);
  await pa.page.getByTestId('room-create').click();
  assert.equal(await pa.page.getByTestId('room-error').textContent(), '');
  await until(async () => (await pa.page.getByTestId('room-state').textContent()) === `Room: ${ROOM} — others in the room: 0`, 'the page to say it is in the room');
  assert.equal(await pa.page.getByTestId('relay-apply').isDisabled(), true, 'the room keeps its relay');
  await pa.page.getByTestId('room-copy').click();
  const code = await until(() => pa.page.evaluate(() => navigator.clipboard.readText()), 'the room code on the clipboard');
  assert.match(code, /^[A-Za-z0-9_-]+$/);
  const secret = JSON.parse(Buffer.from(code, 'base64url').toString()).oda;
  assert.equal(secret.length, 43);

  // Bora pastes it, from a chat message, where invite codes go.
  await pb.page.getByTestId('add-code').fill(`Odamız: "${code}" — akşam sekizde!`);
  await pb.page.getByTestId('add-peer').click();
  assert.equal(await pb.page.getByTestId('code-error').textContent(), '');
  assert.equal(await pb.page.getByTestId('relay-address').inputValue(), address);

  const stripA = await connectedStrip(pa, 'Bora', 'Ayşe to hear Bora through the room');
  const stripB = await connectedStrip(pb, 'Ayşe', 'Bora to hear Ayşe through the room');
  // The room's name is said once, on the room line; each member's strip says it is one.
  assert.equal(await stripA.getByTestId('peer-room').textContent(), 'Room member');
  assert.equal(await stripB.getByTestId('peer-room').textContent(), 'Oda üyesi');
  assert.equal(await stripA.getByTestId('peer-room').getAttribute('title'), `A member of the room ${ROOM}`);
  assert.equal(await stripA.getByTestId('peer-remove').isVisible(), false, 'a member goes with its card');
  await until(async () => (await pb.page.getByTestId('metronome-bpm').inputValue()) === '97', 'Bora to take up the room\'s tempo');
  assert.equal(await pa.page.getByTestId('room-state').textContent(), `Room: ${ROOM} — others in the room: 1`);

  for (const [width, height] of [[800, 560], [1440, 900]]) {
    await pa.page.setViewportSize({ width, height });
    await pa.page.getByTestId('room-state').scrollIntoViewIfNeeded();
    await pa.page.screenshot({ path: artifactPath(`room-${width}x${height}.png`) });
    assert.deepEqual(await layoutFaults(pa.page, STRIP_MIN_WIDTH), [], `at ${width} × ${height}`);
  }
  await pb.page.screenshot({ path: artifactPath('room-joined-tr.png') });
  const violations = await axeViolations(pa.page);
  assert.deepEqual(violations, [], JSON.stringify(violations, null, 1));

  // Bora's DAW closes and opens the project again: a new key, the room from the session's secrets.
  const oldKimlik = await stripA.getAttribute('data-kimlik');
  await b.stop();
  b = await start({ stateIn: stateB, stateDir: b.stateDir });
  pb = await open(b);
  await connectedStrip(pb, 'Ayşe', 'Bora\'s page to rejoin the room by itself');
  await until(async () => (await stripA.getAttribute('data-kimlik')) !== oldKimlik, 'Ayşe\'s strip to follow Bora\'s new card', 30000, 200);
  await connectedStrip(pa, 'Bora', 'Ayşe to hear Bora\'s new incarnation');

  // Neither the logs nor Bora's project hold the room code or its secret.
  const project = readFileSync(stateB, 'utf8');
  for (const [what, text] of [['A\'s log', a.log()], ['B\'s log', b.log()], ['B\'s project', project]]) {
    for (const needle of [code, secret]) assert.ok(!text.includes(needle), `${what} holds the room code`);
  }

  // Bora leaves: the strip goes from Ayşe's page.
  await pb.page.getByTestId('room-leave').click();
  await until(async () => (await pa.page.getByTestId('peer-strip').count()) === 0, 'Bora\'s strip to go', 10000, 200);
  assert.equal(await pb.page.getByTestId('peer-strip').count(), 0);
  assert.equal(await pb.page.getByTestId('room-state').textContent(), 'Not in a room.');
  assert.deepEqual([...pa.errors, ...pb.errors], []);
});

test('a room the relay has no place for is said plainly', { timeout: 120000 }, async (t) => {
  const server = await startPageServer();
  t.after(() => server.stop());
  const browser = await launchBrowser();
  t.after(() => browser.close());
  const relay = await startRelay(['--open', '--max-rooms', '1']);
  t.after(() => relay.stop());
  const host = await hostStarter(t, { input: 'sine:440' })({ instances: 2 });
  const [first, second] = await Promise.all(host.instances.map((control) =>
    openEditorPage(browser, { pageServerPort: server.port, ...control }).then(connected)));
  const create = async (p, name) => {
    await p.page.getByTestId('relay-address').fill(`127.0.0.1:${relay.port}`);
    await p.page.getByTestId('relay-ticket').fill(relay.ticket);
    await p.page.getByTestId('room-name').fill(name);
    await p.page.getByTestId('room-create').click();
  };

  await create(first, 'Bir');
  await until(() => /, rooms 1,/.test(relay.output()), 'the relay to hold the first room', 15000);
  await create(second, 'İki');
  const full = 'The relay\'s room table is full; this room cannot be opened for now.';
  const roomState = second.page.getByTestId('room-state');
  await until(async () => (await roomState.textContent()) === full, 'the page to say the relay has no place for the room', 15000);
  assert.match(await roomState.getAttribute('class'), /\berror\b/);
  assert.equal(await second.page.locator('#notice').textContent(), full);
  await second.page.locator('fieldset', { has: roomState }).screenshot({ path: artifactPath('room-full-en.png') });
  const violations = await axeViolations(second.page);
  assert.deepEqual(violations, [], JSON.stringify(violations, null, 1));

  await second.page.getByTestId('room-leave').click();
  assert.equal(await roomState.textContent(), 'Not in a room.');
  assert.doesNotMatch(await roomState.getAttribute('class'), /\berror\b/);
  assert.equal(await first.page.getByTestId('room-state').textContent(), 'Room: Bir — others in the room: 0');
  assert.deepEqual([...first.errors, ...second.errors], []);
});

// A ticket the relay did not mint gets no answer at all: the page never says the room was joined,
// and says on the room line, and in the bar on top, that it was not.
test('a room whose relay refuses the ticket is not announced as joined', { timeout: 120000 }, async (t) => {
  const server = await startPageServer();
  t.after(() => server.stop());
  const browser = await launchBrowser();
  t.after(() => browser.close());
  const relay = await startRelay();
  t.after(() => relay.stop());
  const host = await hostStarter(t, { input: 'sine:440' })({});
  const p = await connected(await openEditorPage(browser, { pageServerPort: server.port, ...host }));
  await p.page.setViewportSize({ width: 800, height: 560 });
  await p.page.getByTestId('relay-address').fill(`127.0.0.1:${relay.port}`);
  await p.page.getByTestId('relay-ticket').fill('c0ffee'.repeat(8));
  await p.page.getByTestId('room-name').fill(ROOM);
  await p.page.getByTestId('room-create').click();
  const roomState = p.page.getByTestId('room-state');
  assert.equal(await roomState.textContent(), `Room: ${ROOM} — waiting for its relay to answer…`);
  await until(async () => /has not answered for \d+ s: you are not in the room/.test(await roomState.textContent()), 'the room line to say the relay does not answer', 20000);
  assert.match(await roomState.getAttribute('class'), /\berror\b/);
  assert.match(await p.page.getByTestId('notice').textContent(), /^You are not in the room Gece Grubu: its relay does not answer/);
  const events = await p.page.getByTestId('event-list').locator('li').allTextContents();
  assert.ok(!events.some((text) => /You are in the room|others in the room/.test(text)), events.join('\n'));
  await p.page.screenshot({ path: artifactPath('room-refused-ticket.png') });
  await p.page.locator('fieldset', { has: roomState }).screenshot({ path: artifactPath('room-refused-ticket-line.png') });
  const violations = await axeViolations(p.page);
  assert.deepEqual(violations, [], JSON.stringify(violations, null, 1));
  assert.deepEqual(p.errors, []);
});
