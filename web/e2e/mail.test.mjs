// E-mail accounts: bob creates a mailbox through review and apply, sees it
// listed, adds a forwarder to it and deletes the mailbox; his package leaves
// the catch-all feature off, so the catch-all form cannot be sent.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { changedFiles, usePanel } from './fixture.mjs';

const panel = usePanel({ writes: true });

const button = (scope, name) => scope.getByRole('button', { name, exact: true });
const read = (...parts) => fs.readFileSync(panel.file('etc', 'virtual', 'bob.test', ...parts), 'utf8');

panel.test('bob creates a mailbox, forwards to it and deletes it; the catch-all stays locked', async ({ page, signInAs, requests }) => {
  const mailRoot = panel.file('etc', 'virtual');
  await signInAs('bob');
  await page.goto('/user/email');
  await page.getByText('0 mailbox(es) of 10 · 0 forwarder(s) of unlimited').waitFor();
  const system = page.getByRole('row', { name: /bob@bob\.test/ });
  await system.getByText('system account').waitFor();
  assert.equal(await system.getByRole('button', { name: /^Delete/ }).count(), 0, 'the system account cannot be deleted');

  // Create info@bob.test with a 25 MB quota.
  await page.getByLabel('Name', { exact: true }).fill(' Info ');
  await page.getByLabel('Password', { exact: true }).fill('Mail-Box-2024x');
  await page.getByLabel('Quota (MB, 0 = unlimited)', { exact: true }).fill('25');
  const before = panel.snapshot(mailRoot);
  await button(page, 'Review').click();
  const review = page.getByRole('region', { name: 'Review' });
  await review.waitFor();
  assert.doesNotMatch(await review.innerText(), /\$6\$|Mail-Box-2024x/, 'the preview shows no password or hash');
  assert.deepEqual(changedFiles(before, panel.snapshot(mailRoot)), [], 'the review writes nothing');
  await button(page, 'Create mailbox').click();
  await page.getByText(/^Done\./).waitFor();
  const info = page.getByRole('row', { name: /info@bob\.test/ });
  await info.waitFor();
  await info.getByText('25.0 MB').waitFor();
  await page.getByText('1 mailbox(es) of 10 · 0 forwarder(s) of unlimited').waitFor();
  assert.match(read('passwd'), /^info:\$6\$/m);
  assert.match(read('quota'), /^info:26214400$/m);
  assert.equal(read('limit', 'info'), '-1\n');
  // The form starts afresh.
  await button(page, 'OK').click();
  assert.equal(await page.getByLabel('Name', { exact: true }).inputValue(), '');
  assert.equal(await page.getByLabel('Quota (MB, 0 = unlimited)', { exact: true }).inputValue(), '50');

  // The catch-all is locked for bob; a forwarder to the new mailbox.
  await page.getByRole('tab', { name: 'Forwarders & catch-all' }).click();
  const catchAll = page.getByRole('form', { name: 'Catch-all' });
  await page.getByText('Catch-all is disabled for this account; unknown addresses are rejected.').waitFor();
  assert.equal(await catchAll.getByLabel('Reject (bounce to the sender)').isChecked(), true);
  assert.equal(await catchAll.getByLabel('Accept and discard silently').isDisabled(), true);
  assert.equal(await catchAll.getByLabel('Forward to').isDisabled(), true);
  assert.equal(await button(catchAll, 'Review').isDisabled(), true);

  const fwd = page.getByRole('form', { name: 'Forwarder' });
  await fwd.getByLabel('Name', { exact: true }).fill('sales');
  await fwd.getByLabel('Deliver to', { exact: true }).fill('info,  someone@example.com');
  await button(fwd, 'Review').click();
  await button(page, 'Save forwarder').click();
  await page.getByText(/^Done\./).waitFor();
  await page.getByRole('row', { name: /sales@bob\.test\s+info, someone@example\.com/ }).waitFor();
  assert.match(read('aliases'), /^sales: info,someone@example\.com$/m);
  assert.match(read('aliases'), /^\*: :fail:$/m);
  await button(page, 'OK').click();

  // Delete the mailbox.
  await page.getByRole('tab', { name: 'Mailboxes' }).click();
  await button(page.getByRole('row', { name: /info@bob\.test/ }), 'Delete info@bob.test').click();
  await button(page, 'Delete mailbox and all its mail').click();
  await page.getByText(/^Done\./).waitFor();
  await page.getByText('0 mailbox(es) of 10 · 1 forwarder(s) of unlimited').waitFor();
  assert.equal(await page.getByRole('row', { name: /info@bob\.test/ }).count(), 0);
  assert.doesNotMatch(read('passwd'), /^info:/m);
  assert.doesNotMatch(read('quota'), /^info:/m);

  const writes = requests
    .filter((r) => r.method === 'POST' && r.path.startsWith('/api/user/email/bob.test/'))
    .map((r) => [r.path, r.body]);
  const create = { name: 'info', password: 'Mail-Box-2024x', quota_mb: 25, send_limit: -1 };
  const forwarder = { name: 'sales', destinations: ['info', 'someone@example.com'] };
  assert.deepEqual(writes, [
    ['/api/user/email/bob.test/accounts?dry_run=1', create],
    ['/api/user/email/bob.test/accounts', create],
    ['/api/user/email/bob.test/forwarders?dry_run=1', forwarder],
    ['/api/user/email/bob.test/forwarders', forwarder],
    ['/api/user/email/bob.test/accounts/info/delete?dry_run=1', {}],
    ['/api/user/email/bob.test/accounts/info/delete', {}],
  ]);
});
