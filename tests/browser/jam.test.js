// Two instances, each in its own varnik-host, each steered by its own page in chromium: the pages
// exchange invite codes and the musicians hear each other; the page's controls reach the
// instance; a dropped connection comes back with the view; leaving empties the strips (and can be
// undone for a few seconds).

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import {
  artifactPath, launchBrowser, observe, openEditorPage, readWavLeft, residualPeak, startHost, startPageServer, until,
} from './harness.js';
import { axeViolations } from './axe.js';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function strip(page) {
  const strips = page.getByTestId('peer-strip');
  return (await strips.count()) === 1 ? strips.first() : null;
}

async function liveStrip(page, what) {
  return until(async () => {
    const s = await strip(page);
    if (!s || (await s.getAttribute('data-route')) !== 'direct') return null;
    return Number(await s.getByTestId('peer-received').textContent()) > 50 ? s : null;
  }, what, 30000, 200);
}

test('two pages jam through two instances', { timeout: 240000 }, async (t) => {
  const server = await startPageServer();
  const browser = await launchBrowser();
  const outA = mkdtempSync(path.join(tmpdir(), 'varnik-jam-'));
  const a = await startHost({ input: 'sine:440', out: outA });
  const b = await startHost({ input: 'sine:660' });
  t.after(async () => {
    await browser.close();
    server.stop();
    a.kill();
    b.kill();
  });
  const pa = await openEditorPage(browser, { pageServerPort: server.port, controlPort: a.controlPort, controlToken: a.controlToken });
  const pb = await openEditorPage(browser, {
    pageServerPort: server.port, controlPort: b.controlPort, controlToken: b.controlToken, locale: 'tr-TR',
  });

  for (const p of [pa, pb]) await until(async () => (await p.page.getByTestId('connection').getAttribute('data-state')) === 'open', 'the pages to connect');
  await pa.page.getByTestId('display-name').fill('Ayşe');
  await pb.page.getByTestId('display-name').fill('Mert <b>');
  const codeOf = (p) => until(async () => p.page.getByTestId('own-code').inputValue(), 'an invite code');
  const codeA = await codeOf(pa);
  const codeB = await codeOf(pb);

  // A code that does not decode is refused with a message and adds nobody.
  await pa.page.getByTestId('add-code').fill('not a code');
  await pa.page.getByTestId('add-peer').click();
  assert.notEqual((await pa.page.getByTestId('code-error').textContent()).trim(), '');
  assert.equal(await pa.page.getByTestId('peer-strip').count(), 0);

  await pa.page.getByTestId('add-code').fill(codeB);
  await pa.page.getByTestId('add-peer').click();
  await pb.page.getByTestId('add-code').fill(codeA);
  await pb.page.getByTestId('add-peer').click();
  const stripA = await liveStrip(pa.page, 'A to hear B directly');
  const stripB = await liveStrip(pb.page, 'B to hear A directly');
  assert.equal((await pa.page.getByTestId('code-error').textContent()).trim(), '');
  assert.equal(await stripA.getByTestId('peer-name').textContent(), 'Mert <b>');
  assert.equal(await stripB.getByTestId('peer-name').textContent(), 'Ayşe');

  await pa.page.screenshot({ path: artifactPath('jam-a-en.png') });
  await pb.page.screenshot({ path: artifactPath('jam-b-tr.png') });
  const violations = await axeViolations(pa.page);
  assert.deepEqual(violations, [], JSON.stringify(violations, null, 1));

  // Gain 0 for B: B's audio leaves A's output tap while A's input tap goes on.
  const before = await observe(pa.page, a, 1500);
  assert.ok(before.outRms > 0.01 && before.inRms > 0.01, JSON.stringify(before));
  await stripA.getByTestId('peer-gain').fill('0');
  const gainZeroAt = Date.now() - a.startedAt;
  await sleep(300);
  const after = await observe(pa.page, a, 1500);
  assert.ok(after.inFrames > 10 && after.inRms > 0.01, JSON.stringify(after));
  assert.ok(after.outRms < before.outRms / 100, JSON.stringify({ before, after }));
  // The meters are taken after the gain: B's strip and the Peers meter fall to silence.
  const meterValue = (locator) => locator.evaluate((m) => m.value);
  await until(
    async () =>
      (await meterValue(stripA.locator('meter.strip-level'))) === 0 &&
      (await meterValue(pa.page.locator('#peers-meter'))) === 0 &&
      (await pa.page.locator('#peers-db').textContent()) === '−∞ dB',
    'the peer meters to fall silent',
    5000,
  );

  // Latency mode: the instance takes the page's choice (and logs the change).
  for (const [value, name] of [['1', 'dusuk'], ['2', 'kalite']]) {
    await pa.page.getByTestId('latency-mode').selectOption(value);
    await until(() => a.log().includes(`[WS] Gecikme kipi: ${name}`), `latency mode ${name} to reach A`);
  }

  // The uncompressed mode: the switch, with its cost in words, reaches the instance, and goes off again.
  await pa.page.getByTestId('uncompressed-toggle').check();
  await until(() => a.log().includes('[WS] Sikistirmasiz ses: acik'), 'the uncompressed mode to reach A');
  assert.match(await pa.page.locator('#uncompressed-cost').textContent(), /1[.,]6 Mbit\/s/);
  await pa.page.screenshot({ path: artifactPath('uncompressed-on.png') });
  await pa.page.getByTestId('uncompressed-toggle').uncheck();
  await until(() => a.log().includes('[WS] Sikistirmasiz ses: kapali'), 'the uncompressed mode to go off on A');

  // Metronome on A: its clicks appear in A's output on top of its own tone.
  await pa.page.getByTestId('metronome-bpm').fill('150');
  await pa.page.getByTestId('metronome-volume').fill(await pa.page.getByTestId('metronome-volume').getAttribute('max') ?? '1');
  const metronomeAt = Date.now() - a.startedAt;
  await pa.page.getByTestId('metronome-on').check();
  await sleep(2500);

  // A dropped connection comes back, and with it the strip.
  await pb.page.evaluate(() => window.__sockets.forEach((s) => s.close()));
  await until(async () => (await pb.page.getByTestId('connection').getAttribute('data-state')) !== 'open', 'B to notice');
  await until(async () => (await pb.page.getByTestId('connection').getAttribute('data-state')) === 'open', 'B to reconnect', 20000);
  await liveStrip(pb.page, 'B\'s strip to come back');

  // Leaving everyone empties A's strips; for a few seconds it can be undone.
  await pa.page.getByTestId('leave-all').click();
  await until(async () => (await pa.page.getByTestId('peer-strip').count()) === 0, 'A\'s strips to go', 10000);
  await pa.page.getByTestId('undo').click();
  await liveStrip(pa.page, 'B back on A\'s page after the undo');
  await pa.page.getByTestId('leave-all').click();
  await until(async () => (await pa.page.getByTestId('peer-strip').count()) === 0, 'A\'s strips to go again', 10000);
  await until(async () => pa.page.getByTestId('undo').isHidden(), 'the undo to go after a few seconds', 10000);
  assert.deepEqual([...pa.errors, ...pb.errors], []);

  await a.stop();
  await b.stop();
  const { rate, left } = readWavLeft(path.join(outA, 'instance-1.wav'));
  const at = (ms) => Math.min(left.length, Math.round((ms / 1000) * rate));
  const quiet = residualPeak(left, rate, 440, at(gainZeroAt + 1000), at(metronomeAt - 500));
  const clicked = residualPeak(left, rate, 440, at(metronomeAt + 1000), at(metronomeAt + 2400));
  writeFileSync(artifactPath('jam-metronome.txt'), `residual before ${quiet}, after ${clicked}\n`);
  assert.ok(quiet < 0.01, `A's output holds more than its own tone before the metronome: ${quiet}`);
  assert.ok(clicked > 0.05, `no metronome clicks in A's output: ${clicked}`);
});
