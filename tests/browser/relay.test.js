// The page's relay field with a relay of our own: what the musician enters reaches the instance,
// which registers with varnik-relay; a ticket the relay did not mint gets nowhere.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { artifactPath, launchBrowser, openEditorPage, startHost, startPageServer, startRelay, until } from './harness.js';

// The relay's newest status line, without its "status: ".
function lastStatus(output) {
  const lines = output.split('\n').filter((l) => l.startsWith('status: '));
  return lines.length ? lines[lines.length - 1].slice('status: '.length) : '';
}

test('the relay field registers the instance with varnik-relay', { timeout: 120000 }, async (t) => {
  const server = await startPageServer();
  const browser = await launchBrowser();
  const relay = await startRelay();
  const host = await startHost({ input: 'sine:440' });
  t.after(async () => {
    await browser.close();
    server.stop();
    relay.stop();
    host.kill();
  });
  const { page, errors } = await openEditorPage(browser, {
    pageServerPort: server.port, controlPort: host.controlPort, controlToken: host.controlToken,
  });
  await until(async () => (await page.getByTestId('connection').getAttribute('data-state')) === 'open', 'the page to connect');

  // A ticket with its last digit changed: the instance takes the setting, the relay refuses it.
  const address = `127.0.0.1:${relay.port}`;
  const forged = relay.ticket.slice(0, -1) + (relay.ticket.endsWith('0') ? '1' : '0');
  await page.getByTestId('relay-address').fill(address);
  await page.getByTestId('relay-ticket').fill(forged);
  await page.getByTestId('relay-apply').click();
  await until(() => host.log().includes(`aktarici: Some(${address})`), 'the instance to take the relay');
  await until(() => /\(bad_ticket \d+\)/.test(lastStatus(relay.output())), 'the relay to refuse the ticket', 10000);
  assert.match(lastStatus(relay.output()), /^registrations 0,/);

  // The ticket as minted: the instance proves its address and is registered.
  await page.getByTestId('relay-ticket').fill(relay.ticket);
  await page.getByTestId('relay-apply').click();
  await until(() => /^registrations 1, .*probes 1, registered [1-9]/.test(lastStatus(relay.output())), 'the instance to register', 15000);

  const group = page.locator('fieldset', { has: page.getByTestId('relay-address') });
  await group.screenshot({ path: artifactPath('relay-field-en.png') });
  assert.deepEqual(errors, []);
});
