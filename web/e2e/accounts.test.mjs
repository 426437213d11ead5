// New accounts: the reseller saves a user package in the package manager and
// creates a user with it through review then apply. The system commands are
// recording fakes (no system user is made); the new name joins the
// reseller's users.list.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { changedFiles, usePanel } from './fixture.mjs';

const FAKES = ['groupadd', 'useradd', 'chpasswd', 'setquota', 'rndc', 'chown'];

const panel = usePanel({
  writes: true,
  prepare: (server) => {
    const dir = server.file('fakes');
    fs.mkdirSync(dir, { recursive: true });
    const lines = [];
    for (const name of FAKES) {
      const bin = path.join(dir, name);
      fs.writeFileSync(bin, `#!/bin/sh\necho "${name} $*" >> ${path.join(dir, 'commands.log')}\ncat > /dev/null\n`, {
        mode: 0o755,
      });
      lines.push(`${name}_bin=${bin}`);
    }
    // The zone and named.conf owner: Debian has no "bind" group without BIND.
    lines.push('zone_owner=root:root');
    fs.appendFileSync(server.customPath, lines.join('\n') + '\n');
  },
});

const button = (page, name) => page.getByRole('button', { name, exact: true });

panel.test('resel saves a user package and creates a user with it', async ({ page, signInAs, requests }) => {
  await signInAs('resel');
  await page.goto('/reseller/packages-manage');
  await page.getByLabel('Package name', { exact: true }).fill('e2epkg');
  // Every key the reseller's allowance limits gets a value.
  for (const [key, value] of [
    ['quota', '100'],
    ['bandwidth', '1000'],
    ['vdomains', '1'],
    ['nemailml', '0'],
    ['mysql', '1'],
  ]) {
    await page.locator(`#pkg-limit-${key}`).fill(value);
  }
  await button(page, 'Review').click();
  await page.getByText(/^Review: /).waitFor();
  await button(page, 'Save package').click();
  await page.getByText(/^Done\./).waitFor();
  assert.ok(fs.existsSync(panel.userDir('resel', 'packages', 'e2epkg.pkg')));

  await page.goto('/reseller/create-user');
  await page.getByLabel('Username', { exact: true }).fill('e2euser');
  await page.getByLabel('Email', { exact: true }).fill('owner@e2euser.test');
  await page.getByLabel('Password, upper + lower case and a digit', { exact: true }).fill('Secret123x');
  await page.getByLabel('Domain', { exact: true }).fill(' E2EUser.test ');
  await page.getByLabel('Package', { exact: true }).selectOption('e2epkg');
  const before = panel.snapshot();
  await button(page, 'Review').click();
  await page.getByText(/^Review: /).waitFor();
  assert.deepEqual(changedFiles(before, panel.snapshot()), [], 'the review writes nothing');
  // The crypt string is not in the preview.
  assert.equal((await page.content()).includes('$6$'), false);

  await button(page, 'Create user').click();
  await page.getByText(/^Done\./).waitFor();
  const users = fs.readFileSync(panel.userDir('resel', 'users.list'), 'utf8').split('\n');
  assert.ok(users.includes('e2euser'), users.join(','));
  const conf = fs.readFileSync(panel.userDir('e2euser', 'user.conf'), 'utf8');
  assert.match(conf, /^package=e2epkg$/m);
  assert.match(conf, /^domain=e2euser\.test$/m);
  const log = fs.readFileSync(panel.file('fakes', 'commands.log'), 'utf8');
  assert.match(log, /^groupadd -g 1005 e2euser$/m);

  const creates = requests.filter((r) => r.path.startsWith('/api/reseller/users'));
  assert.deepEqual(
    creates.map((r) => r.path),
    ['/api/reseller/users?dry_run=1', '/api/reseller/users'],
  );
  assert.equal(creates[1].body.package, 'e2epkg');
  assert.equal(creates[1].body.domain, 'e2euser.test');
  // The screen goes on to the user list.
  await page.waitForURL(/\/reseller\/users$/);
});
