// Admin backups and the database engine panel: the administrator queues a
// backup of all accounts through review then apply and finds its task line
// in DirectAdmin's queue; with writes off, a MariaDB 11.8 install is only
// previewed; without its build script CustomBuild shows as not installed.
// The server probe and systemctl are small scripts in the tree.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { changedFiles, usePanel } from './fixture.mjs';

const fake = (file, text) => {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, text, { mode: 0o755 });
};

const panel = usePanel({
  writes: true,
  prepare: (server) => {
    const folder = server.file('admin_backups');
    fs.mkdirSync(folder, { recursive: true });
    fs.writeFileSync(server.file('directadmin', 'data', 'admin', 'backup.conf'), `local_path=${folder}\nftp_password=never-shown\n`);
    fake(server.file('probe', 'usr', 'sbin', 'mariadbd'), "#!/bin/sh\necho 'mariadbd  Ver 10.11.6-MariaDB for debian-linux-gnu'\n");
    fake(server.file('bin', 'systemctl'), "#!/bin/sh\n[ \"$1\" = show ] && printf 'ActiveState=active\\nUnitFileState=enabled\\n'\n");
    server.baseCustom +=
      `db_probe_root=${server.file('probe')}\nsystemctl_bin=${server.file('bin', 'systemctl')}\n` +
      `build_bin=${server.file('no-build')}\ndb_engine_job_bin=/bin/false\n`;
    server.writeCustom(true);
  },
});

const button = (page, name) => page.getByRole('button', { name, exact: true });

panel.test('the administrator queues a backup of all users', async ({ page, signInAs, requests }) => {
  await signInAs('admin');
  await page.goto('/admin/backups');
  await page.getByText(panel.file('admin_backups')).first().waitFor();
  assert.equal(await page.getByText('never-shown').count(), 0);

  const before = panel.snapshot();
  await button(page, 'Back up all users').click();
  await page.getByText('Review: Start admin backup').waitFor();
  assert.deepEqual(changedFiles(before, panel.snapshot()), [], 'the review writes nothing');
  await button(page, 'Queue backup').click();
  await page.getByText(/^Done\./).waitFor();
  assert.deepEqual(changedFiles(before, panel.snapshot()), ['data/task.queue']);

  const lines = fs.readFileSync(panel.file('directadmin', 'data', 'task.queue'), 'utf8').split('\n').filter(Boolean);
  assert.equal(lines.length, 1);
  const task = new URLSearchParams(lines[0]);
  assert.equal(task.get('action'), 'backup');
  assert.equal(task.get('type'), 'admin');
  assert.equal(task.get('value'), 'multiple');
  assert.equal(task.get('who'), 'all');
  assert.equal(task.get('owner'), 'admin');
  assert.equal(task.get('local_path'), panel.file('admin_backups'));
  const runs = requests.filter((r) => r.path.startsWith('/api/admin/backups/run'));
  assert.deepEqual(
    runs.map((r) => [r.path, r.body]),
    [
      ['/api/admin/backups/run?dry_run=1', { users: [] }],
      ['/api/admin/backups/run', { users: [] }],
    ],
  );
});

panel.test('with writes off a MariaDB 11.8 install is only previewed', async ({ page, signInAs }) => {
  await panel.reconfigure({ writes: false });
  await signInAs('admin');
  await page.goto('/admin/custombuild');
  // The engine panel stands under the MySQL section of CustomBuild's options.
  await page.getByRole('tab', { name: 'Options' }).click();
  await page.getByText('Running now: mariadbd  Ver 10.11.6-MariaDB for debian-linux-gnu · service').waitFor();
  await page.getByLabel('Engine', { exact: true }).selectOption('mariadb');
  assert.equal(await page.getByLabel('Version', { exact: true }).inputValue(), '11.8');
  const before = panel.snapshot();
  await button(page, 'Preview').click();
  await page.getByText('Plan: mariadb 11.8 (now mariadb 10.11)').waitFor();
  await page.getByText('Read-only mode: preview only.').waitFor();
  assert.equal(await button(page, 'Start job').count(), 0);
  assert.deepEqual(changedFiles(before, panel.snapshot()), [], 'a preview writes nothing');
});

panel.test('without its build script CustomBuild is shown as not installed and nothing runs', async ({ page, signInAs, requests }) => {
  await signInAs('admin');
  await page.goto('/admin/custombuild');
  await page
    .getByRole('alert')
    .getByText(`The build script was not found in ${panel.file('directadmin', 'custombuild')}. CustomBuild is not installed`)
    .waitFor();
  for (const name of ['Check versions (./build versions)', 'Fetch latest version list (./build update)']) {
    assert.equal(await button(page, name).isDisabled(), true, name);
  }
  await page.getByRole('tab', { name: 'Build' }).click();
  assert.equal(await button(page, 'Start').isDisabled(), true);
  assert.deepEqual(
    requests.filter((r) => r.path.startsWith('/api/custombuild/versions')),
    [],
    'the screen asks for no version check',
  );
  // Asked all the same, the server answers with the state, not a fault.
  const reply = await page.evaluate(async () => {
    const r = await fetch('/api/custombuild/versions?refresh=1');
    return { status: r.status, body: await r.json() };
  });
  assert.equal(reply.status, 409);
  assert.equal(reply.body.error.code, 'not_installed');
});
