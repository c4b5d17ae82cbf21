// In Ardour the page says once that the host keeps its own shortcut keys: one line with a button
// that dismisses it for good (the session keeps that), in the page's language; in another host,
// nothing.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { artifactPath, hostStarter, launchBrowser, openEditorPage, startPageServer, until } from './harness.js';

const connected = async (p) => {
  await until(async () => (await p.page.getByTestId('connection').getAttribute('data-state')) === 'open', 'the page to connect');
  await until(async () => (await p.page.getByTestId('own-code').inputValue()) !== '', 'the session and the greeting');
  return p;
};

test('the shortcut-key hint shows in Ardour only, until dismissed', { timeout: 120000 }, async (t) => {
  const server = await startPageServer();
  const browser = await launchBrowser();
  t.after(async () => {
    await browser.close();
    server.stop();
  });
  const startHost = hostStarter(t, { input: 'silence' });

  const other = await startHost({});
  const plain = await connected(await openEditorPage(browser, { pageServerPort: server.port, ...other }));
  assert.equal(await plain.page.getByTestId('ardour-hint').isVisible(), false);
  await plain.context.close();

  const ardour = await startHost({ hostName: 'Ardour 8.12' });
  const p = await connected(await openEditorPage(browser, { pageServerPort: server.port, ...ardour, locale: 'tr-TR' }));
  const hint = p.page.getByTestId('ardour-hint');
  await until(() => hint.isVisible(), 'the hint');
  assert.match(await hint.textContent(), /Ardour.*kısayol tuşlarını/);
  await p.page.setViewportSize({ width: 800, height: 560 });
  await p.page.screenshot({ path: artifactPath('host-hint-tr-800x560.png') });
  await p.page.getByTestId('language').selectOption('en');
  assert.match(await hint.textContent(), /keeps its own shortcut keys while you type here, unless the keyboard button/);
  await p.page.screenshot({ path: artifactPath('host-hint-en-800x560.png') });
  await p.page.getByTestId('ardour-hint-close').click();
  assert.equal(await hint.isVisible(), false);
  // Kept in the instance's session: a reload does not bring it back.
  await p.page.waitForTimeout(1500);
  await p.page.reload();
  await connected(p);
  await p.page.waitForTimeout(500);
  assert.equal(await hint.isVisible(), false);
  assert.deepEqual(p.errors, []);
  await p.context.close();
});
