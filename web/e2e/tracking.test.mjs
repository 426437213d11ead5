// Mail tracking and security.txt: a user searches the tracking screen for a
// message id and opens its events, then writes a security.txt for its domain
// through review then apply and sees it valid.
//
// The main log is a fixture written into the temporary tree (exim_mainlog
// points at it): a message to bob delivered, one bob sent that was
// deferred, and one between other accounts that bob must not see.
//
// The write runs as the account through the runuser_bin setting. The demo
// accounts are not system users, so a stand-in that drops "-u USER --" and
// runs the rest stands in for runuser here; the route tests run the real
// runuser as a throwaway account.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { changedFiles, usePanel } from './fixture.mjs';

const DELIVERED = '1tQ3aB-00000000002-Aa02';
const DEFERRED = '1rKx8d-000ABC-2s';
const OTHER = '1rKx8e-000ABD-3t';
const MAINLOG = [
  `2026-12-01 10:01:00 ${DELIVERED} <= carol@example.test H=mx.example.test [192.0.2.7] P=esmtps S=2048 T="Quarterly report" for bob@bob.test`,
  `2026-12-01 10:01:01 ${DELIVERED} => bob <bob@bob.test> R=virtual_user T=virtual_localdelivery`,
  `2026-12-01 10:01:01 ${DELIVERED} Completed`,
  `2026-12-01 10:02:00 ${DEFERRED} <= bob@bob.test H=(laptop) [192.0.2.8] P=esmtpsa A=login:bob S=512 T="Hello" for x@far.test`,
  `2026-12-01 10:02:01 ${DEFERRED} == x@far.test R=dnslookup T=remote_smtp defer (-44): SMTP error from remote mail server`,
  `2026-12-01 10:03:00 ${OTHER} <= alice@alice.test H=h [192.0.2.9] P=esmtpsa A=login:alice S=100 T="Private" for y@far.test`,
  `2026-12-01 10:03:01 ${OTHER} => y@far.test R=dnslookup T=remote_smtp`,
  '',
].join('\n');

const panel = usePanel({
  writes: true,
  prepare: (server) => {
    const mainlog = server.file('var', 'log', 'exim', 'mainlog');
    fs.mkdirSync(path.dirname(mainlog), { recursive: true });
    fs.writeFileSync(mainlog, MAINLOG);
    fs.appendFileSync(server.customPath, `exim_mainlog=${mainlog}\n`);
    const runuser = path.join(server.dir, 'runuser');
    fs.writeFileSync(runuser, '#!/bin/sh\n[ "$1" = -u ] && [ "$3" = -- ] || exit 2\nshift 3\nexec "$@"\n', {
      mode: 0o755,
    });
    fs.appendFileSync(server.customPath, `runuser_bin=${runuser}\n`);
  },
});

const button = (page, name) => page.getByRole('button', { name, exact: true });

panel.test('bob finds a message by its id and opens its events, then writes a security.txt and sees it valid', async ({
  page,
  signInAs,
  requests,
}) => {
  await signInAs('bob');
  await page.goto('/user/email-tracking');
  await page.getByRole('heading', { name: 'E-mail Tracking' }).waitFor();
  // bob's own messages only: the one to him and the one he sent.
  await page.getByText('2 message(s) shown of 3 in the current mail log.').waitFor();
  assert.equal(await page.getByText('Private').count(), 0);

  await page.getByLabel('address, subject or message id', { exact: true }).fill(DELIVERED);
  await button(page, 'Search').click();
  await page.getByText('1 message(s) shown of 3 in the current mail log.').waitFor();
  const message = page.getByRole('row', { name: /Quarterly report/ });
  await message.getByText('delivered', { exact: true }).waitFor();
  assert.equal(await page.getByRole('row', { name: /Hello/ }).count(), 0);

  await message.getByRole('button').click();
  await page.getByText(new RegExp(`^Message id ${DELIVERED}`)).waitFor();
  const events = page.getByRole('list', { name: `Events of ${DELIVERED}` }).getByRole('listitem');
  assert.equal(await events.count(), 3);
  assert.match(await events.nth(0).innerText(), /^received .*carol@example\.test/);
  assert.match(await events.nth(1).innerText(), /^delivered .*bob@bob\.test/);
  // A second click closes the details.
  await message.getByRole('button').click();
  await page.getByText(new RegExp(`^Message id ${DELIVERED}`)).waitFor({ state: 'detached' });

  assert.deepEqual(
    requests.filter((r) => r.path.startsWith('/api/user/email/tracking')).map((r) => r.path),
    ['/api/user/email/tracking?q=&status=', `/api/user/email/tracking?q=${DELIVERED}&status=`],
  );

  // Then the security.txt of bob's domain.
  const file = panel.file('home', 'bob', 'domains', 'bob.test', 'public_html', '.well-known', 'security.txt');
  await page.goto('/user/security-txt');
  const row = page.getByRole('row', { name: /bob\.test/ });
  await row.getByText('missing', { exact: true }).waitFor();

  await button(page, 'Create security.txt for bob.test').click();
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
