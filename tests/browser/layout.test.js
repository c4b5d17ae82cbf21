// The page at the editor's smallest size, a laptop's and the default, connected to a real instance
// with several peers: nothing scrolls sideways, every control can be reached and none covers
// another, strips stay readable. Then a strip's mute, solo and reset, heard in the instance's mix.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { artifactPath, launchBrowser, observe, openEditorPage, startHost, startPageServer, until } from './harness.js';
import { axeViolations } from './axe.js';
import { layoutFaults } from './layout_faults.js';
import { decodeInvite, encodeInvite } from '../../web/js/invite.js';

const SIZES = [[800, 560], [1366, 768], [1440, 900]];
const STRIP_MIN_WIDTH = 180;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Peers that exist only as codes: this machine, ports nothing answers on, long names.
function inventedCodes(ownCode, names) {
  const own = decodeInvite(ownCode).invite;
  return names.map((ad, i) => encodeInvite({
    ...own,
    ad,
    anahtar: randomBytes(32).toString('base64'),
    aktarma: randomBytes(8).toString('hex'),
    uye: randomBytes(8).toString('hex'), // another participant
    port: 9 + i, // discard and neighbours: nothing listens there on a test machine
    metronom: undefined,
  }));
}

test('the page at 800 × 560, 1366 × 768 and 1440 × 900; mute, solo and reset on a strip', { timeout: 240000 }, async (t) => {
  // Each piece is cleaned up even when a later one fails to start.
  const server = await startPageServer();
  t.after(() => server.stop());
  const browser = await launchBrowser();
  t.after(() => browser.close());
  const a = await startHost({ input: 'sine:440' });
  t.after(() => a.kill());
  const b = await startHost({ input: 'sine:660' });
  t.after(() => b.kill());
  // Turkish on A: its texts run longer.
  const pa = await openEditorPage(browser, {
    pageServerPort: server.port, controlPort: a.controlPort, controlToken: a.controlToken, locale: 'tr-TR',
  });
  const pb = await openEditorPage(browser, { pageServerPort: server.port, controlPort: b.controlPort, controlToken: b.controlToken });
  for (const p of [pa, pb]) await until(async () => (await p.page.getByTestId('connection').getAttribute('data-state')) === 'open', 'the pages to connect');
  await pb.page.getByTestId('display-name').fill('Mert');
  const codeOf = (p) => until(async () => p.page.getByTestId('own-code').inputValue(), 'an invite code');
  const codeA = await codeOf(pa);
  const codeB = await codeOf(pb);

  // No peers yet, at the smallest size: the note sits in the grid, over nothing.
  await pa.page.setViewportSize({ width: SIZES[0][0], height: SIZES[0][1] });
  await sleep(300);
  await pa.page.screenshot({ path: artifactPath('layout-empty.png') });
  assert.deepEqual(await layoutFaults(pa.page, STRIP_MIN_WIDTH), [], 'without peers');

  const add = async (p, code) => {
    await p.page.getByTestId('add-code').fill(code);
    await p.page.getByTestId('add-peer').click();
    assert.equal((await p.page.getByTestId('code-error').textContent()).trim(), '');
  };
  await add(pb, codeA);
  await add(pa, codeB);
  const invented = inventedCodes(codeA, ['Zeynep Karaosmanoğlu (keman, ikinci ses)', 'Ece', 'Deniz (davul)', 'Ali', 'Ayşe Nur']);
  for (const code of invented) await add(pa, code);
  const strips = pa.page.getByTestId('peer-strip');
  // The strips are drawn on the next frame.
  await until(async () => (await strips.count()) === 1 + invented.length, 'a strip for every peer', 5000, 20);
  const mert = strips.filter({ has: pa.page.getByText('Mert', { exact: true }) });
  await until(async () => (await mert.getAttribute('data-route')) === 'direct' && Number(await mert.getByTestId('peer-received').textContent()) > 50, 'A to hear B', 30000, 200);

  for (const [width, height] of SIZES) {
    await pa.page.setViewportSize({ width, height });
    await sleep(300); // a frame or two for the strips' texts
    const faults = await layoutFaults(pa.page, STRIP_MIN_WIDTH);
    await pa.page.evaluate(() => document.querySelectorAll('*').forEach((node) => node.scrollTo?.(0, 0)));
    await pa.page.screenshot({ path: artifactPath(`layout-${width}x${height}.png`) });
    assert.deepEqual(faults, [], `at ${width} × ${height}`);
    const violations = await axeViolations(pa.page);
    assert.deepEqual(violations, [], `at ${width} × ${height}: ${JSON.stringify(violations, null, 1)}`);
  }

  // Mute: the strip says so, its meter falls, and B leaves A's mix.
  const level = () => mert.locator('meter').evaluate((m) => m.value);
  const heard = async () => (await observe(pa.page, a, 1000)).outRms;
  await until(async () => (await level()) > 0.5, 'B\'s meter to show B');
  const loud = await heard();
  assert.ok(loud > 0.01, `B is not heard at A: ${loud}`);
  const mute = mert.getByTestId('peer-mute');
  await mute.click();
  assert.equal(await mute.getAttribute('aria-pressed'), 'true');
  await until(async () => (await mert.getAttribute('data-silenced')) === 'mute', 'the strip to say it is muted', 5000, 20);
  await until(async () => (await level()) < 0.05, 'B\'s meter to fall');
  assert.ok((await heard()) < loud / 100, 'B still heard while muted');
  await pa.page.getByTestId('peer-strip').first().screenshot({ path: artifactPath('layout-strip-muted.png') });

  // Solo on another peer silences B as well; once that peer is gone, B comes back.
  await mute.click();
  const other = strips.filter({ has: pa.page.getByText('Ece', { exact: true }) });
  await other.getByTestId('peer-solo').click();
  assert.equal(await other.getByTestId('peer-solo').getAttribute('aria-pressed'), 'true');
  await until(async () => (await mert.getAttribute('data-silenced')) === 'solo', 'the strip to say another is soloed', 5000, 20);
  // Unmuted a moment before, B may still be in the first measurement.
  await until(async () => (await heard()) < loud / 100, 'B to go quiet while another peer is soloed', 5000, 0);
  await pa.page.locator('#peer-grid').screenshot({ path: artifactPath('layout-solo.png') });
  await other.getByTestId('peer-remove').click();
  await until(async () => (await mert.getAttribute('data-silenced')) === '', 'the solo to go with its peer');
  await sleep(200);
  assert.ok((await heard()) > loud / 2, 'B not back once the soloed peer left');

  // Reset: gain back to 0 dB and pan to the centre; a double-click does it for one slider.
  const gain = mert.getByTestId('peer-gain');
  const pan = mert.getByTestId('peer-pan');
  await gain.fill('0.25');
  await pan.fill('-0.6');
  await mert.getByTestId('peer-reset').click();
  assert.deepEqual([await gain.inputValue(), await pan.inputValue()], ['1', '0']);
  // Near the sliders' left ends, so that the clicks themselves move them away from the default.
  await gain.dblclick({ position: { x: 3, y: 5 } });
  await pan.dblclick({ position: { x: 3, y: 5 } });
  assert.deepEqual([await gain.inputValue(), await pan.inputValue()], ['1', '0']);
  assert.ok((await heard()) > loud / 2, 'B not at 0 dB after the reset');
  assert.deepEqual([...pa.errors, ...pb.errors], []);
});

// Sixteen peers at the editor's smallest size: compact strips, the grid no longer than two screens,
// names whole where they fit, the layout sound and axe clean; a long notice wraps instead of being
// cut, and the last ones stay in the event list.
test('16 compact strips and whole notices at 800 × 560', { timeout: 120000 }, async (t) => {
  const server = await startPageServer();
  t.after(() => server.stop());
  const browser = await launchBrowser();
  t.after(() => browser.close());
  const a = await startHost({ input: 'sine:440' });
  t.after(() => a.kill());
  const p = await openEditorPage(browser, { pageServerPort: server.port, controlPort: a.controlPort, controlToken: a.controlToken, locale: 'tr-TR' });
  await p.page.setViewportSize({ width: 800, height: 560 });
  await until(async () => (await p.page.getByTestId('connection').getAttribute('data-state')) === 'open', 'the page to connect');
  const own = await until(async () => p.page.getByTestId('own-code').inputValue(), 'an invite code');
  // The last name is long: the notice that says it was added needs more than one line here.
  const names = Array.from({ length: 16 }, (_, i) => (i === 3 ? 'Zeynep Karaosmanoğlu (keman)' : `Eş ${i + 1}`));
  names[15] = 'Ayşe Nur Kılıçdaroğlu (davul, vokal ve bas)'.slice(0, 40);
  for (const code of inventedCodes(own, names)) {
    await p.page.getByTestId('add-code').fill(code);
    await p.page.getByTestId('add-peer').click();
  }
  await until(async () => (await p.page.getByTestId('peer-strip').count()) === 16, 'sixteen strips', 5000, 20);
  await sleep(300);
  const grid = await p.page.locator('#peer-grid').evaluate((node) => ({ compact: node.classList.contains('compact'), scroll: node.scrollHeight, height: node.clientHeight }));
  assert.ok(grid.compact, 'the strips are compact');
  assert.ok(grid.scroll <= 2 * grid.height, `the grid scrolls more than one screen: ${grid.scroll} in ${grid.height}`);
  await p.page.evaluate(() => document.querySelectorAll('*').forEach((node) => node.scrollTo?.(0, 0)));
  await p.page.screenshot({ path: artifactPath('layout-16-compact.png') });
  assert.deepEqual(await layoutFaults(p.page, STRIP_MIN_WIDTH), []);
  const violations = await axeViolations(p.page);
  assert.deepEqual(violations, [], JSON.stringify(violations, null, 1));

  // The notice is shown whole; the last ones are kept.
  const notice = p.page.getByTestId('notice');
  assert.match(await notice.textContent(), /Ayşe Nur Kılıçdaroğlu/);
  const cut = await notice.evaluate((node) => node.scrollWidth > node.clientWidth + 1 || node.scrollHeight > node.clientHeight + 1);
  assert.equal(cut, false, 'the notice is cut');
  await p.page.getByTestId('leave-all').click();
  await p.page.getByTestId('undo').click();
  await until(async () => (await p.page.getByTestId('peer-strip').count()) === 16, 'the strips back', 5000, 20);
  await p.page.locator('#events summary').click();
  const events = await p.page.getByTestId('event-list').locator('li').allTextContents();
  assert.ok(events.length >= 3 && events.length <= 8, events.join('\n'));
  assert.match(events[0], /Eşlerin geri geldi\.$/);
  assert.match(events[1], /Tüm eşlerden ayrıldın\.$/);
  await p.page.screenshot({ path: artifactPath('layout-events.png') });
  assert.deepEqual(p.errors, []);
});

// The instance gone (its host ended): the strips do not blame the peers, they say the plug-in
// cannot be reached, and nothing on them can be changed until it can.
test('without the instance the strips say so and their controls wait', { timeout: 120000 }, async (t) => {
  const server = await startPageServer();
  t.after(() => server.stop());
  const browser = await launchBrowser();
  t.after(() => browser.close());
  const a = await startHost({ input: 'sine:440' });
  t.after(() => a.kill());
  const p = await openEditorPage(browser, { pageServerPort: server.port, controlPort: a.controlPort, controlToken: a.controlToken });
  await p.page.setViewportSize({ width: 800, height: 560 });
  await until(async () => (await p.page.getByTestId('connection').getAttribute('data-state')) === 'open', 'the page to connect');
  const own = await until(async () => p.page.getByTestId('own-code').inputValue(), 'an invite code');
  for (const code of inventedCodes(own, ['Ece', 'Deniz'])) {
    await p.page.getByTestId('add-code').fill(code);
    await p.page.getByTestId('add-peer').click();
  }
  const strips = p.page.getByTestId('peer-strip');
  await until(async () => (await strips.count()) === 2, 'two strips', 5000, 20);
  assert.equal(await strips.first().getByTestId('peer-gain').isDisabled(), false);

  a.kill();
  await until(async () => (await p.page.getByTestId('connection').getAttribute('data-state')) !== 'open', 'the page to lose the instance');
  await until(async () => (await strips.first().getAttribute('data-state')) === 'unreachable', 'the strips to say so', 5000, 20);
  for (const strip of await strips.all()) {
    assert.match(await strip.locator('.foot').textContent(), /Your plug-in cannot be reached/);
    for (const control of ['peer-gain', 'peer-pan', 'peer-mute', 'peer-solo', 'peer-reset', 'peer-remove']) {
      assert.equal(await strip.getByTestId(control).isDisabled(), true, control);
    }
  }
  await p.page.screenshot({ path: artifactPath('layout-instance-gone.png') });
  const violations = await axeViolations(p.page);
  assert.deepEqual(violations, [], JSON.stringify(violations, null, 1));
  assert.deepEqual(p.errors, []);
});
