// The page's relay field with a relay of our own: what the musician enters reaches the instance,
// which registers with varnik-relay; a ticket the relay did not mint gets nowhere, and the page says
// so beside the field once the relay has not answered for 10 s.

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
  const relayState = page.locator('#relay-state');
  const said = () => relayState.textContent();
  await until(async () => (await said()) === `Relay: ${address} — registering…`, 'the page to say it registers', 5000);
  await until(() => /\(bad_ticket \d+\)/.test(lastStatus(relay.output())), 'the relay to refuse the ticket', 10000);
  assert.match(lastStatus(relay.output()), /^registrations 0,/);
  await until(
    async () => /^No answer from the relay for 1\d s — check the address and ticket\.$/.test(await said()),
    'the page to say the relay does not answer',
    15000,
  );
  assert.match(await relayState.getAttribute('class'), /\berror\b/);
  const group = page.locator('fieldset', { has: page.getByTestId('relay-address') });
  await group.screenshot({ path: artifactPath('relay-field-no-answer-en.png') });

  // The ticket as minted: the instance proves its address and is registered.
  await page.getByTestId('relay-ticket').fill(relay.ticket);
  await page.getByTestId('relay-apply').click();
  await until(() => /^registrations 1, .*probes 1, registered [1-9]/.test(lastStatus(relay.output())), 'the instance to register', 15000);
  await until(async () => (await said()) === `Relay: ${address} — registered`, 'the page to say it is registered', 5000);
  assert.doesNotMatch(await relayState.getAttribute('class'), /\berror\b/);

  await group.screenshot({ path: artifactPath('relay-field-en.png') });
  assert.deepEqual(errors, []);
});
