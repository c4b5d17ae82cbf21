// The peers' mix as the page shows and steers it, against a real instance whose status messages
// are given the mix's part on their way to the page (as an instance with the limiter sends it):
// the Peers meter reads the mix, the clip light holds, the gain reduction shows while the limiter
// works; the master level and the limiter switch reach the instance and stay in its session. Then
// the language switch on a page with strips: every text follows, axe finds nothing.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { artifactPath, launchBrowser, openEditorPage, startHost, startPageServer, until } from './harness.js';
import { axeViolations } from './axe.js';
import { decodeInvite, encodeInvite } from '../../web/js/invite.js';

// A peer that exists only as a code: this machine, a port nothing answers on.
function inventedCode(ownCode, ad) {
  const own = decodeInvite(ownCode).invite;
  return encodeInvite({
    // No participant id: one is made from the key, and a made-up one would be refused with the peer.
    ...own, ad, anahtar: randomBytes(32).toString('base64'), aktarma: randomBytes(8).toString('hex'), uye: undefined, port: 9, metronom: undefined,
  });
}

test('the Peers meter, clip light and gain reduction; master level and limiter; the language switch', { timeout: 180000 }, async (t) => {
  const server = await startPageServer();
  t.after(() => server.stop());
  const browser = await launchBrowser();
  t.after(() => browser.close());
  const host = await startHost({ input: 'sine:440' });
  t.after(() => host.kill());

  // What the page sends, and the mix's part put into every status on its way to the page.
  const sentByPage = [];
  let karisim = null;
  const route = async (p) => p.page.routeWebSocket(/^ws:\/\/127\.0\.0\.1:\d+/, (ws) => {
    const instance = ws.connectToServer();
    ws.onMessage((message) => {
      if (typeof message === 'string') sentByPage.push(JSON.parse(message));
      instance.send(message);
    });
    instance.onMessage((message) => {
      if (typeof message === 'string' && karisim) {
        const value = JSON.parse(message);
        if (value.type === 'udp_durum') return ws.send(JSON.stringify({ ...value, karisim }));
        if (value.type === 'peer_level') return ws.send(JSON.stringify({ ...value, peak: karisim.tepe }));
      }
      ws.send(message);
    });
  });
  const open = async (locale) => {
    const p = await openEditorPage(browser, { pageServerPort: server.port, controlPort: host.controlPort, controlToken: host.controlToken, locale });
    await until(async () => (await p.page.getByTestId('connection').getAttribute('data-state')) === 'open', 'the page to connect');
    return p;
  };
  const pa = await open('en-US');
  await route(pa);
  await pa.page.reload();
  await until(async () => (await pa.page.getByTestId('connection').getAttribute('data-state')) === 'open', 'the page to connect through the route');
  const own = await until(async () => pa.page.getByTestId('own-code').inputValue(), 'an invite code');
  for (const name of ['Ece', 'Deniz (davul)']) {
    await pa.page.getByTestId('add-code').fill(inventedCode(own, name));
    await pa.page.getByTestId('add-peer').click();
  }
  await until(async () => (await pa.page.getByTestId('peer-strip').count()) === 2, 'two strips');

  // A clipping mix, pulled down 4.2 dB by the limiter: the meter reads the mix, not a peer.
  const clip = pa.page.getByTestId('peers-clip');
  const reduction = pa.page.getByTestId('peers-reduction');
  karisim = { tepe: 1.4, azaltma_db: 4.2, kirpti: true };
  await until(async () => (await clip.getAttribute('data-lit')) === 'true', 'the clip light', 5000, 20);
  assert.equal(await reduction.textContent(), 'Limiter −4.2 dB');
  await until(async () => (await pa.page.getByTestId('peers-db').textContent()) === '2.9 dB', 'the meter to read the mix');
  await pa.page.locator('fieldset.group').first().screenshot({ path: artifactPath('mixer-clipped.png') });

  // Quiet again: the reduction goes with the next status, the light a few seconds after the clip.
  karisim = { tepe: 0.25, azaltma_db: 0, kirpti: false };
  const quietAt = Date.now();
  await until(async () => (await reduction.textContent()) === '', 'the reduction to go', 5000, 20);
  assert.equal(await clip.getAttribute('data-lit'), 'true', 'the light holds after the mix went quiet');
  await until(async () => (await clip.getAttribute('data-lit')) === 'false', 'the clip light to go out', 6000, 50);
  assert.ok(Date.now() - quietAt >= 1000, 'the clip light went out at once');

  // The master level and the limiter switch go to the instance, and a second page shows them.
  await pa.page.getByTestId('master-level').fill('-6');
  await pa.page.getByTestId('limiter-on').uncheck();
  await until(() => sentByPage.some((m) => m.type === 'ana_seviye' && m.db === -6), 'the master level to be sent');
  await until(() => sentByPage.some((m) => m.type === 'sinirlayici' && m.acik === false), 'the limiter switch to be sent');
  assert.equal(await pa.page.getByTestId('master-db').textContent(), '−6.0 dB');
  const pb = await open('tr-TR');
  await until(async () => (await pb.page.getByTestId('master-level').inputValue()) === '-6', 'the second page to show the master level');
  assert.equal(await pb.page.getByTestId('limiter-on').isChecked(), false);
  await pb.page.context().close();

  // The language switch: the strips, the top bar and the notices follow at once.
  await pa.page.getByTestId('language').selectOption('tr');
  const strip = pa.page.getByTestId('peer-strip').first();
  await until(async () => (await strip.getByTestId('peer-reset').textContent()) !== 'Reset', 'the strip to speak Turkish', 5000, 20);
  const english = await pa.page.evaluate(() => [...document.querySelectorAll('[data-testid="peer-strip"] *')]
    .filter((node) => node.children.length === 0)
    .map((node) => node.textContent.trim())
    // (Pan and Solo are the same words in both.)
    .filter((text) => /^(Mute|Reset|Gain|Received|Lost|Jitter|Buffer|Concealed|Underruns|Silence|Estimated latency)$/.test(text)));
  assert.deepEqual(english, [], 'English left on the strips');
  const violations = await axeViolations(pa.page);
  assert.deepEqual(violations, [], JSON.stringify(violations, null, 1));
  await pa.page.screenshot({ path: artifactPath('mixer-turkish.png') });

  // Reloaded in an English browser, the page speaks the session's language again, strips and all.
  await pa.page.reload();
  await until(async () => (await pa.page.getByTestId('peer-strip').count()) === 2, 'the strips after the reload');
  await until(async () => (await pa.page.getByTestId('peer-strip').first().getByTestId('peer-mute').textContent()) === 'Sustur', 'the strips in Turkish after the reload', 5000, 20);
  assert.equal(await pa.page.evaluate(() => document.documentElement.lang), 'tr');
  assert.equal(await pa.page.getByTestId('connection').textContent(), 'Eklentine bağlı');
  const again = await axeViolations(pa.page);
  assert.deepEqual(again, [], JSON.stringify(again, null, 1));
  assert.deepEqual(pa.errors, []);
});
