// The log viewer and the brute force monitor on logs and a firewall of the
// test's own: the log root and the firewall executables are path settings
// pointing into the demo tree, where a recording fake stands in for csf.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { changedFiles, usePanel } from './fixture.mjs';

// Each call appends its arguments, one per line, and a line "--".
const RECORDER = '#!/bin/sh\nfor a in "$@"; do printf \'%s\\n\' "$a"; done >> "$(dirname "$0")/calls"\necho -- >> "$(dirname "$0")/calls"\n';

const panel = usePanel({
  writes: true,
  prepare: (server) => {
    const logs = server.file('logs', 'var', 'log');
    fs.mkdirSync(path.join(logs, 'httpd', 'domains'), { recursive: true });
    fs.writeFileSync(
      path.join(logs, 'messages'),
      'Dec 27 03:00:01 host kernel: boot ok\n' +
        'Dec 27 03:00:02 host smartd: ERROR disk sda failing\n' +
        'Dec 27 03:00:03 host cron: job ran\n' +
        'Dec 27 03:00:04 host smartd: error on disk sdb\n',
    );
    fs.writeFileSync(path.join(logs, 'httpd', 'domains', 'bob.test.error.log'), 'php notice\n');
    const fw = server.file('fw');
    fs.mkdirSync(fw);
    fs.writeFileSync(path.join(fw, 'csf'), RECORDER, { mode: 0o755 });
    fs.writeFileSync(
      server.daRoot + '/data/admin/brute_ip.data',
      '192.0.2.66=dovecot1=12&first_entry=1766800000&last_entry=1766803600\n',
    );
    fs.appendFileSync(
      server.customPath,
      `log_root=${server.file('logs')}\ncsf_bin=${path.join(fw, 'csf')}\n` +
        `firewall_cmd_bin=${path.join(fw, 'firewall-cmd')}\nufw_bin=${path.join(fw, 'ufw')}\n`,
    );
  },
});

const button = (page, name) => page.getByRole('button', { name, exact: true });

panel.test('the log viewer opens the first log there is and filters it with re:', async ({ page, signInAs, requests }) => {
  await signInAs('admin');
  await page.goto('/admin/logs');
  await page.getByText('Reads the end of each log on demand; nothing is copied or kept.').waitFor();
  // The first present row of the catalogue is bob.test's error log.
  const file = page.getByLabel('Log file', { exact: true });
  await page.locator('pre').getByText('php notice').waitFor();
  assert.equal(await file.inputValue(), 'domain-bob.test');
  assert.equal(await page.locator('option[value="da-error"]').isDisabled(), true);
  assert.equal(await page.locator('option[value="da-error"]').textContent(), 'DirectAdmin error.log (not present)');

  await file.selectOption('messages');
  await page.locator('pre').getByText('job ran').waitFor();
  await page.getByLabel('Filter', { exact: true }).fill('  re:error.*disk sd[a-b] ');
  await button(page, 'Filter').click();
  await page.getByText(/· 2 match\(es\)$/).waitFor();
  assert.equal(
    await page.locator('pre').textContent(),
    'Dec 27 03:00:02 host smartd: ERROR disk sda failing\nDec 27 03:00:04 host smartd: error on disk sdb',
  );
  const reads = requests.filter((r) => r.path.startsWith('/api/admin/logs/messages')).map((r) => r.path);
  assert.equal(reads.at(-1), '/api/admin/logs/messages?lines=200&grep=re%3Aerror.*disk%20sd%5Ba-b%5D');

  await button(page, 'Clear').click();
  await page.locator('pre').getByText('boot ok').waitFor();
  assert.equal(await page.getByText(/match\(es\)/).count(), 0);
});

panel.test('the brute force monitor blocks an address in csf through review', async ({ page, signInAs }) => {
  const calls = panel.file('fw', 'calls');
  await signInAs('admin');
  await page.goto('/admin/brute-force');
  await page.getByText(/firewall: csf$/).waitFor();
  await page.getByRole('row', { name: /192\.0\.2\.66\s+12\s+dovecot1: 12/ }).waitFor();
  const before = panel.snapshot();
  await button(page, 'Block 192.0.2.66 in csf').click();
  await page.getByText('Review: Block 192.0.2.66 in the firewall').waitFor();
  assert.equal(fs.existsSync(calls), false, 'the review runs nothing');
  await button(page, 'Block IP').click();
  await page.getByText(/^Done\./).waitFor();
  assert.equal(fs.readFileSync(calls, 'utf8'), '-d\n192.0.2.66\nbrute force (12 attempts)\n--\n');
  assert.deepEqual(changedFiles(before, panel.snapshot()), []);
});
