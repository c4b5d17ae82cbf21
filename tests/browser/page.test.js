// The page in chromium without an instance behind it: the editor's start-up script and console
// hook, the connection state when nothing listens, its two languages, and the browser sign-in
// against the real page message handler and sign-in receiver.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import {
  artifactPath, launchBrowser, openEditorPage, startInstancePageServer, startPageChannel, startPageServer, until,
} from './harness.js';

let server;
let browser;
before(async () => {
  server = await startPageServer();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  server?.stop();
});

// A loopback port that nothing listens on (taken and released).
async function closedPort() {
  const socket = net.createServer();
  await new Promise((resolve) => socket.listen(0, '127.0.0.1', resolve));
  const { port } = socket.address();
  await new Promise((resolve) => socket.close(resolve));
  return port;
}

test('console output reaches the page channel as the editor posts it', async () => {
  const { page, context } = await openEditorPage(browser, { pageServerPort: server.port, controlPort: await closedPort() });
  await page.evaluate(() => console.log('merhaba', { a: 1 }, 2));
  await page.evaluate(() => console.warn('dikkat'));
  const posted = await page.evaluate(() => window.__posted);
  assert.ok(posted.includes(JSON.stringify({ type: 'log', message: 'merhaba {"a":1} 2' })), posted.join('\n'));
  assert.ok(posted.includes(JSON.stringify({ type: 'warn', message: 'dikkat' })), posted.join('\n'));
  await context.close();
});

test('without an instance the page says it is not connected, in the browser\'s language', async () => {
  const port = await closedPort();
  for (const [locale, lang] of [['en-US', 'en'], ['tr-TR', 'tr']]) {
    const { page, context, errors } = await openEditorPage(browser, { pageServerPort: server.port, controlPort: port, locale });
    const connection = page.getByTestId('connection');
    await until(async () => (await connection.getAttribute('data-state')) === 'closed', 'the page to give up a try');
    assert.notEqual((await connection.textContent()).trim(), '');
    assert.equal(await page.evaluate(() => document.documentElement.lang), lang);
    assert.equal(await page.getByTestId('signin').isVisible(), false, 'no sign-in without a service');
    assert.deepEqual(errors, []);
    await context.close();
  }
});

// The page starts the real receiver through the real page message handler, has the sign-in link
// opened through the receiver's one-time address, and takes the tokens once the browser tab
// (played here) has posted them.
test('browser sign-in through the page channel and the loopback receiver', async () => {
  const channel = startPageChannel();
  const service = 'https://varnik-service.invalid';
  const { page, context, errors } = await openEditorPage(browser, {
    pageServerPort: server.port, controlPort: await closedPort(), serviceOrigin: service, pageChannel: channel,
  });
  await page.getByTestId('signin').click();
  // The opener gets the receiver's one-time address, never the link with its state (a command line
  // is public); the address sends the browser (here: this test, a program of the same user) on.
  const opened = await until(() => channel.openedUrls()[0], 'the sign-in address to be opened', 20000);
  assert.match(opened, /^http:\/\/127\.0\.0\.1:\d+\/ac\/[0-9a-f]{32}$/);
  const redirect = await fetch(opened, { redirect: 'manual' });
  assert.equal(redirect.status, 302);
  const link = redirect.headers.get('location') ?? '';
  const [, port, state] = link.match(/^https:\/\/varnik-service\.invalid\/\?masaustu_giris=1#giris=(\d+)\.([0-9a-f]{64})$/) ?? [];
  assert.ok(port && state, link);
  assert.ok(opened.startsWith(`http://127.0.0.1:${port}/`), opened);
  assert.equal((await fetch(opened, { redirect: 'manual' })).status, 404, 'the address answers once');

  // The browser tab's form post; a wrong state first, which changes nothing.
  const post = (durum) => fetch(`http://127.0.0.1:${port}/giris`, {
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded' },
    body: new URLSearchParams({ durum, idToken: 'kimlik-jetonu', accessToken: 'erisim+jetonu' }).toString(),
  });
  assert.equal((await post('f'.repeat(64))).status, 403);
  assert.equal((await post(state)).status, 200);
  await until(async () => (await page.getByTestId('signin-state').textContent()) === 'Signed in', 'the page to take the tokens', 10000);

  const log = channel.log();
  assert.match(log, /\[LIB\] yerel giris dinleyicisi: \d+/);
  assert.ok(!log.includes(state), 'the state value never reaches the log');
  assert.deepEqual(errors, []);
  channel.stop();
  await context.close();
});

// The page as a browser of its own shows it, from the plug-in's page server (the Windows editor's
// way): the instance's globals come with index.html, and with no message channel, nothing that
// needs one (the sign-in) is offered, even where a service is configured. A tab whose instance
// has ended says so.
test('in a browser from the page server, the page works without a message channel', async () => {
  const controlPort = await closedPort();
  const token = 'abcdefghijklmnopqrstuvwxyzABCDEFGHIJ-_01234';
  const served = await startInstancePageServer(controlPort, token);
  // Only under its random prefix, and never in a frame: another local program or page cannot read
  // the token out of index.html.
  const root = new URL(served.address).origin;
  assert.equal((await fetch(`${root}/`)).status, 404);
  assert.equal((await fetch(`${root}/index.html`)).status, 404);
  const index = await fetch(served.address);
  assert.equal(index.status, 200);
  assert.equal(index.headers.get('x-frame-options'), 'DENY');
  assert.equal(index.headers.get('content-security-policy'), "frame-ancestors 'none'");
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 }, locale: 'en-US' });
  await context.addInitScript({ content: 'window.VARNIK_SERVICE_ORIGIN = "https://varnik-service.invalid";' });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(served.address);
  assert.equal(await page.evaluate(() => window.VARNIK_WS_PORT), controlPort);
  assert.equal(await page.evaluate(() => window.VARNIK_WS_TOKEN), token);
  assert.equal(await page.evaluate(() => Boolean(window.ipc || window.chrome?.webview)), false);
  const connection = page.getByTestId('connection');
  await until(async () => (await connection.getAttribute('data-state')) === 'closed', 'the page to give up a try');
  assert.equal(await page.getByTestId('signin').count(), 0, 'no sign-in without the plug-in window');
  // Nothing to hand out or add to meanwhile; after a few tries the tab says its plug-in is gone (a
  // new instance has new ports) and how to open the page again.
  assert.equal(await page.getByTestId('own-code').inputValue(), '');
  assert.equal(await page.getByTestId('add-peer').isDisabled(), true);
  await until(async () => (await connection.getAttribute('data-state')) === 'gone', 'the tab to give up', 20000);
  assert.match(await connection.textContent(), /plug-in's window/);
  await page.screenshot({ path: artifactPath('page-in-browser.png') });
  assert.deepEqual(errors, []);
  await context.close();
  served.stop();
});
