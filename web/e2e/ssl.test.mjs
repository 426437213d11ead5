// SSL certificates: bob creates a self-signed certificate through review and
// apply. The review lists the new private key without its text; afterwards
// the screen names the certificate, and its files show the key only on
// request.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { changedFiles, usePanel } from './fixture.mjs';

const panel = usePanel({
  writes: true,
  // The certificate routes need the account's ssl feature.
  prepare: (server) => server.setUserConf('bob', { ssl: 'ON' }),
});

const button = (page, name) => page.getByRole('button', { name, exact: true });

panel.test('bob creates and installs a self-signed certificate', async ({ page, signInAs }) => {
  const keyFile = panel.userDir('bob', 'domains', 'bob.test.key');
  await signInAs('bob');
  await page.goto('/user/ssl');
  await page.getByText('No certificate installed', { exact: true }).waitFor();

  await page.getByRole('tab', { name: 'Self-signed', exact: true }).click();
  await page.getByLabel('Organisation', { exact: true }).fill('Bob Ltd');
  const before = panel.snapshot();
  const dryReply = page.waitForResponse(
    (r) => r.url().endsWith('/api/user/ssl/bob.test/self-signed?dry_run=1') && r.request().method() === 'POST',
  );
  await button(page, 'Review').click();
  const review = page.getByRole('region', { name: 'Review' });
  await review.getByText('Review: Create self-signed certificate for bob.test').waitFor();
  assert.doesNotMatch(await (await dryReply).text(), /PRIVATE KEY/, 'the preview carries no key text');
  assert.deepEqual(changedFiles(before, panel.snapshot()), [], 'the review writes nothing');

  // The key is listed as a new file, without its text.
  const keyItem = review.getByRole('listitem').filter({ hasText: 'bob.test.key' });
  await keyItem.waitFor();
  assert.match(await keyItem.textContent(), /private key/);
  assert.doesNotMatch(await review.textContent(), /PRIVATE KEY/);

  await button(page, 'Create and install').click();
  await page.getByText('Self-signed certificate · 364 days left', { exact: true }).waitFor();
  assert.equal(
    await page.getByRole('tab', { name: 'Current certificate', exact: true }).getAttribute('aria-selected'),
    'true',
  );
  const written = changedFiles(before, panel.snapshot());
  for (const f of ['bob.test.cert', 'bob.test.cert.combined', 'bob.test.cert.creation_time', 'bob.test.key']) {
    assert.ok(written.includes(`data/users/bob/domains/${f}`), `${f} written: ${written}`);
  }
  assert.ok(written.includes('data/task.queue'));
  const key = fs.readFileSync(keyFile, 'utf8');
  assert.match(key, /^-----BEGIN EC PRIVATE KEY-----\n/);

  await button(page, 'Show certificate files').click();
  const certText = page.getByLabel('Certificate', { exact: true });
  await certText.waitFor();
  assert.match(await certText.inputValue(), /^-----BEGIN CERTIFICATE-----\n/);
  await page.getByText('The private key is secret. Anyone holding it can impersonate this site.').waitFor();
  assert.equal(await page.getByLabel('Private key', { exact: true }).count(), 0, 'the key stays hidden');

  await button(page, 'Show private key').click();
  const keyText = page.getByLabel('Private key', { exact: true });
  assert.equal(await keyText.inputValue(), key);
  await button(page, 'Hide private key').click();
  assert.equal(await page.getByLabel('Private key', { exact: true }).count(), 0);
});
