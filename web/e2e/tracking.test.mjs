// Mail tracking and security.txt: a user searches the tracking screen for a
// message id and opens its events, then writes a security.txt for its domain
// through review then apply and sees it valid.
//
// The write runs as the account through the runuser_bin setting. The demo
// accounts are not system users, so a stand-in that drops "-u USER --" and
// runs the rest stands in for runuser here; the route tests run the real
// runuser as a throwaway account.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { changedFiles, usePanel } from './fixture.mjs';

const panel = usePanel({
  writes: true,
  prepare: (server) => {
    const runuser = path.join(server.dir, 'runuser');
    fs.writeFileSync(runuser, '#!/bin/sh\n[ "$1" = -u ] && [ "$3" = -- ] || exit 2\nshift 3\nexec "$@"\n', {
      mode: 0o755,
    });
    fs.appendFileSync(server.customPath, `runuser_bin=${runuser}\n`);
  },
});

const button = (page, name) => page.getByRole('button', { name, exact: true });

panel.test('bob writes a security.txt through review then apply and sees it valid', async ({ page, signInAs, requests }) => {
  const file = panel.file('home', 'bob', 'domains', 'bob.test', 'public_html', '.well-known', 'security.txt');
  await signInAs('bob');
  await page.goto('/user/security-txt');
  const row = page.getByRole('row', { name: /bob\.test/ });
  await row.getByText('missing', { exact: true }).waitFor();

  await button(page, 'Create').click();
  const contacts = page.getByLabel('Contacts, one per line (e-mail, https:// or tel:)', { exact: true });
  assert.equal(await contacts.inputValue(), 'bob@bob.test');
  await contacts.fill('bob@bob.test\n\n  https://bob.test/report  ');
  await page.getByLabel('Valid for (days, max 366)', { exact: true }).fill('90');
  const before = panel.snapshot();
  await button(page, 'Preview').click();
  await page.getByText(/^Review: security\.txt for bob\.test/).waitFor();
  await page.getByText('Contact: mailto:bob@bob.test', { exact: false }).first().waitFor();
  assert.deepEqual(changedFiles(before, panel.snapshot()), [], 'the review writes nothing');

  await button(page, 'Write security.txt').click();
  await page.getByText(/^Done\./).waitFor();
  await row.getByText('valid', { exact: true }).waitFor();
  const text = fs.readFileSync(file, 'utf8');
  assert.match(text, /^# security\.txt \(RFC 9116\) — written by ZorvikPanel\n/);
  assert.match(text, /\nContact: mailto:bob@bob\.test\nContact: https:\/\/bob\.test\/report\nExpires: \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\n/);
  assert.match(text, /\nCanonical: https:\/\/bob\.test\/\.well-known\/security\.txt\n$/);
  assert.equal(fs.statSync(file).mode & 0o777, 0o644);

  const body = {
    domain: 'bob.test',
    contact: ['bob@bob.test', 'https://bob.test/report'],
    languages: 'en',
    policy: '',
    expires_days: 90,
  };
  assert.deepEqual(
    requests.filter((r) => r.method === 'POST' && r.path.startsWith('/api/user/security-txt')).map((r) => [r.path, r.body]),
    [
      ['/api/user/security-txt?dry_run=1', body],
      ['/api/user/security-txt', body],
    ],
  );
});
