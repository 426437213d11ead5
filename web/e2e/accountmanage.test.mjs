// Account management: bob changes his own password on the Password screen
// through review then apply, and a reseller re-applies a user package to its
// users from the package manager. chpasswd and usermod are recording fakes
// (no system account is touched); the other files are the demo tree's.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { changedFiles, passwordOf, usePanel } from './fixture.mjs';

const panel = usePanel({
  writes: true,
  prepare: (server) => {
    const dir = server.file('fakes');
    fs.mkdirSync(dir, { recursive: true });
    const log = path.join(dir, 'commands.log');
    const lines = [];
    for (const name of ['chpasswd', 'usermod']) {
      const bin = path.join(dir, name);
      fs.writeFileSync(bin, `#!/bin/sh\n{ echo "${name} $*"; cat; } >> ${log}\n`, { mode: 0o755 });
      lines.push(`${name}_bin=${bin}`);
    }
    fs.appendFileSync(server.customPath, lines.join('\n') + '\n');
    // The package now differs from what bob's user.conf holds.
    fs.appendFileSync(server.userDir('resel', 'packages', 'starter.pkg'), 'quota=777\n');
  },
});

const button = (page, name) => page.getByRole('button', { name, exact: true });
const queueLines = () => {
  const queue = panel.file('directadmin', 'data', 'task.queue');
  return fs.existsSync(queue) ? fs.readFileSync(queue, 'utf8').split('\n').filter(Boolean) : [];
};

panel.test('bob changes his password through review; the preview shows no password', async ({ page, signInAs, requests }) => {
  const fresh = 'Fresh-pass9x';
  await signInAs('bob');
  await page.goto('/user/password');
  await page.getByRole('heading', { name: 'Password', exact: true }).waitFor();

  // Two different new passwords send nothing.
  await page.getByLabel('Current password', { exact: true }).fill(passwordOf('bob'));
  await page.getByLabel('New password', { exact: true }).fill(fresh);
  await page.getByLabel('Repeat new password', { exact: true }).fill('Other-pass9x');
  await button(page, 'Review').click();
  await page.getByText("The two new passwords don't match.").waitFor();
  assert.equal(requests.filter((r) => r.path.startsWith('/api/change-password')).length, 0);
  await button(page, 'OK').click();

  await page.getByLabel('Current password', { exact: true }).fill(passwordOf('bob'));
  await page.getByLabel('New password', { exact: true }).fill(fresh);
  await page.getByLabel('Repeat new password', { exact: true }).fill(fresh);
  const before = panel.snapshot();
  await button(page, 'Review').click();
  await page.getByText(/^Review: /).waitFor();
  assert.deepEqual(changedFiles(before, panel.snapshot()), [], 'the review writes nothing');
  const preview = await page.getByRole('region', { name: 'Review' }).textContent();
  assert.ok(preview.includes('.shadow'), preview);
  assert.ok(!preview.includes(fresh) && !preview.includes('$6$'), preview);

  await button(page, 'Change password').click();
  await page.getByText(/^Done\./).waitFor();
  const shadow = fs.readFileSync(path.join(panel.demo, 'home', 'bob', '.shadow'), 'utf8');
  assert.match(shadow, /^\$6\$[^\n]+\n$/);
  const log = fs.readFileSync(panel.file('fakes', 'commands.log'), 'utf8');
  assert.ok(log.includes(`chpasswd \nbob:${fresh}\n`), log);
  assert.ok(queueLines().some((l) => new URLSearchParams(l).get('action') === 'rewrite'), queueLines().join('\n'));
  // The fields are emptied.
  await button(page, 'OK').click();
  assert.equal(await page.getByLabel('New password', { exact: true }).inputValue(), '');

  const sent = requests.filter((r) => r.path.startsWith('/api/change-password'));
  const body = { current: passwordOf('bob'), password: fresh };
  assert.deepEqual(
    sent.map((r) => [r.path, r.body]),
    [
      ['/api/change-password?dry_run=1', body],
      ['/api/change-password', body],
    ],
  );
});

panel.test("resel re-applies a package to its users; the tasks stand in DirectAdmin's queue", async ({ page, signInAs, requests }) => {
  await signInAs('resel');
  await page.goto('/reseller/packages-manage');
  const row = page.getByRole('row', { name: /starter/ });
  await row.waitFor();
  const queued = queueLines().length;
  const before = panel.snapshot();
  await row.getByRole('button', { name: 'Apply starter', exact: true }).click();
  await page.getByText(/^Review: /).waitFor();
  assert.deepEqual(changedFiles(before, panel.snapshot()), [], 'the review writes nothing');

  await button(page, 'Apply to users').click();
  await page.getByText(/task\(s\) queued for DirectAdmin/).waitFor();
  const conf = fs.readFileSync(panel.userDir('bob', 'user.conf'), 'utf8');
  assert.match(conf, /^quota=777$/m);
  const tasks = queueLines().slice(queued).map((l) => new URLSearchParams(l));
  assert.ok(tasks.length > 0);
  assert.ok(tasks.every((t) => t.get('user') === null || t.get('user') === 'bob'), tasks.map(String).join('\n'));
  assert.ok(tasks.some((t) => t.get('action') === 'rewrite' && t.has('value')), tasks.map(String).join('\n'));

  const applies = requests.filter((r) => r.path.includes('/apply'));
  assert.deepEqual(
    applies.map((r) => [r.path, r.body]),
    [
      ['/api/reseller/packages/starter/apply?dry_run=1', {}],
      ['/api/reseller/packages/starter/apply', {}],
    ],
  );
});
