// DNS management: an account with DNS control adds a record through review
// and apply; the record becomes one "dns" task of DirectAdmin's queue and
// nothing else is written.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { changedFiles, usePanel } from './fixture.mjs';

const panel = usePanel({
  writes: true,
  // bob's package leaves DNS control off.
  prepare: (server) => server.setUserConf('bob', { dnscontrol: 'ON' }),
});

const button = (page, name) => page.getByRole('button', { name, exact: true });

panel.test('bob adds an A record through review then apply, queued as one dns task', async ({ page, signInAs, requests }) => {
  const queue = panel.file('directadmin', 'data', 'task.queue');
  await signInAs('bob');
  await page.goto('/user/dns');
  await page.getByText('Serial 2024030501 · default TTL 14400s').waitFor();
  await page.getByRole('row', { name: /www\s+A/ }).waitFor();
  // bob has one domain: no selector.
  assert.equal(await page.getByLabel('Domain', { exact: true }).count(), 0);

  await page.getByLabel('Type', { exact: true }).selectOption('A');
  await page.getByLabel('Name', { exact: true }).fill(' shop ');
  await page.getByLabel('Value', { exact: true }).fill('192.0.2.44');
  const before = panel.snapshot();
  await button(page, 'Review').click();
  await page.getByText(/^Review: /).waitFor();
  assert.deepEqual(changedFiles(before, panel.snapshot()), [], 'the review writes nothing');

  await button(page, 'Add record').click();
  await page.getByText(/^Done\./).waitFor();
  assert.deepEqual(changedFiles(before, panel.snapshot()), ['data/task.queue']);
  const lines = fs.readFileSync(queue, 'utf8').split('\n').filter(Boolean);
  assert.equal(lines.length, 1);
  const task = new URLSearchParams(lines[0]);
  assert.equal(task.get('action'), 'dns');
  assert.equal(task.get('do'), 'add');
  assert.equal(task.get('domain'), 'bob.test');
  assert.equal(task.get('type'), 'A');
  assert.equal(task.get('name'), 'shop');
  assert.equal(task.get('value'), '192.0.2.44');

  const adds = requests.filter((r) => r.path.startsWith('/api/user/dns/bob.test/records'));
  const body = { type: 'A', name: 'shop', value: '192.0.2.44', ttl: 0 };
  assert.deepEqual(
    adds.map((r) => [r.path, r.body]),
    [
      ['/api/user/dns/bob.test/records?dry_run=1', body],
      ['/api/user/dns/bob.test/records', body],
    ],
  );
  // The zone reloads after the write.
  await page.waitForResponse((r) => r.url().endsWith('/api/user/dns/bob.test') && r.request().method() === 'GET');
});
