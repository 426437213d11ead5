// Account services: bob adds a cron job from a preset through review and
// apply and sees it listed and in sync (crontab_bin is a stand-in that keeps
// what it is given to install), and queues a site backup through review and
// apply, which becomes one task line of DirectAdmin's queue; alice restores
// chosen items of an archive in her backups folder the same way.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { changedFiles, usePanel } from './fixture.mjs';

// Installs standard input for the user ("-u USER -"), prints it back for
// "-u USER -l", and says "no crontab for USER" while there is none.
function writeFakeCrontab(server) {
  const dir = server.file('fakecron');
  fs.mkdirSync(dir, { recursive: true });
  const tool = path.join(dir, 'crontab');
  fs.writeFileSync(
    tool,
    [
      '#!/bin/sh',
      `d='${dir}'`,
      'if [ "$3" = -l ]; then',
      '  if [ -f "$d/$2" ]; then cat "$d/$2"; exit 0; fi',
      '  echo "no crontab for $2" >&2; exit 1',
      'fi',
      'cat > "$d/$2"',
      '',
    ].join('\n'),
    { mode: 0o755 },
  );
  fs.appendFileSync(server.customPath, `crontab_bin=${tool}\n`);
}

// An archive in alice's backups folder, owned as her home is.
function writeAliceArchive(server) {
  const home = server.file('home', 'alice');
  const dir = path.join(home, 'backups');
  fs.mkdirSync(dir, { recursive: true });
  const file = path.join(dir, 'backup-Mar-1-2026-1.tar.gz');
  fs.writeFileSync(file, Buffer.alloc(3072));
  const { uid, gid } = fs.statSync(home);
  fs.chownSync(dir, uid, gid);
  fs.chownSync(file, uid, gid);
}

const panel = usePanel({
  writes: true,
  prepare: (server) => {
    writeFakeCrontab(server);
    writeAliceArchive(server);
  },
});

const button = (page, name) => page.getByRole('button', { name, exact: true });
const OUT_OF_SYNC = 'The installed crontab differs from what is stored for this account.';

panel.test('bob adds an hourly cron job through review then apply and it is installed', async ({ page, signInAs, requests }) => {
  await signInAs('bob');
  await page.goto('/user/cron');
  await page.getByText('0 scheduled job(s)').waitFor();
  // Nothing is installed yet, so the stored jobs and the crontab differ.
  await page.getByText(OUT_OF_SYNC).waitFor();

  await button(page, 'Hourly').click();
  assert.equal(await page.getByLabel('Minute', { exact: true }).inputValue(), '0');
  assert.equal(await page.getByLabel('Hour', { exact: true }).inputValue(), '*');
  await page.getByLabel('Command', { exact: true }).fill('  /usr/bin/php /home/bob/cron.php  ');
  const before = panel.snapshot();
  await button(page, 'Review').first().click();
  await page.getByText('Review: Save cron jobs for bob').waitFor();
  assert.deepEqual(changedFiles(before, panel.snapshot()), [], 'the review writes nothing');
  assert.equal(fs.existsSync(panel.file('fakecron', 'bob')), false, 'the review installs nothing');

  await button(page, 'Add job').click();
  await page.getByText(/^Done\./).waitFor();
  assert.deepEqual(changedFiles(before, panel.snapshot()), ['data/users/bob/crontab.conf']);
  const installed = fs.readFileSync(panel.file('fakecron', 'bob'), 'utf8');
  assert.match(installed, /^#direct_crons enabled\./);
  assert.ok(installed.endsWith('\n0 * * * * /usr/bin/php /home/bob/cron.php\n'), installed);
  const conf = fs.readFileSync(panel.userDir('bob', 'crontab.conf'), 'utf8');
  assert.match(conf, /\n1=0 \* \* \* \* \/usr\/bin\/php \/home\/bob\/cron\.php\n/);

  // Listed and in sync after the reload.
  await page.getByText('1 scheduled job(s)').waitFor();
  await page.getByRole('row', { name: /\/usr\/bin\/php \/home\/bob\/cron\.php/ }).waitFor();
  assert.equal(await page.getByText(OUT_OF_SYNC).count(), 0);

  const body = { id: 0, minute: '0', hour: '*', day: '*', month: '*', weekday: '*', command: '/usr/bin/php /home/bob/cron.php' };
  assert.deepEqual(
    requests.filter((r) => r.path.startsWith('/api/user/cron/jobs')).map((r) => [r.path, r.body]),
    [
      ['/api/user/cron/jobs?dry_run=1', body],
      ['/api/user/cron/jobs', body],
    ],
  );
});

panel.test('bob queues a site backup through review then apply as one task line', async ({ page, signInAs, requests }) => {
  await signInAs('bob');
  await page.goto('/user/backups');
  await page.getByText('No backups yet.').waitFor();
  // Every item starts ticked; leave out the trash.
  assert.equal(await page.getByLabel('Website files').first().isChecked(), true);
  await page.getByRole('group', { name: 'Back up these items' }).getByLabel('Trash', { exact: true }).uncheck();
  const before = panel.snapshot();
  await button(page, 'Review').click();
  await page.getByText('Review: Create site backup for bob').waitFor();
  assert.deepEqual(changedFiles(before, panel.snapshot()), [], 'the review writes nothing');

  await button(page, 'Create backup').click();
  await page.getByText(/^Done\./).waitFor();
  assert.deepEqual(changedFiles(before, panel.snapshot()), ['data/task.queue']);
  const lines = fs.readFileSync(panel.file('directadmin', 'data', 'task.queue'), 'utf8').split('\n').filter(Boolean);
  assert.equal(lines.length, 1);
  const task = new URLSearchParams(lines[0]);
  assert.equal(task.get('action'), 'backup');
  assert.equal(task.get('type'), 'sitebackup');
  assert.equal(task.get('value'), 'bob');
  const items = [...task.entries()].filter(([k]) => k.startsWith('select'));
  assert.equal(items.length, 13);
  assert.equal(task.get('select0'), 'domain');
  assert.equal(task.get('select12'), 'database_data');

  const posted = requests.filter((r) => r.method === 'POST' && r.path.startsWith('/api/user/backups'));
  assert.deepEqual(
    posted.map((r) => r.path),
    ['/api/user/backups?dry_run=1', '/api/user/backups'],
  );
  assert.deepEqual(posted[0].body, posted[1].body);
});

panel.test('alice restores the ticked items of an existing archive as one task line', async ({ page, signInAs, requests }) => {
  await signInAs('alice');
  await page.goto('/user/backups');
  const row = page.getByRole('row', { name: /backup-Mar-1-2026-1\.tar\.gz/ });
  await row.waitFor();
  assert.equal(await page.getByText('No backups yet.').count(), 0);
  // The restore choices show once an archive is there, every item ticked.
  const choices = page.getByRole('group', { name: 'Restore these items', exact: true });
  const boxes = choices.getByRole('checkbox');
  assert.equal(await boxes.count(), 14);
  for (const box of await boxes.all()) assert.equal(await box.isChecked(), true);
  await choices.getByLabel('Trash', { exact: true }).uncheck();
  await choices.getByLabel('Email data (mail)', { exact: true }).uncheck();

  const before = panel.snapshot();
  await row.getByRole('button', { name: 'Restore backup-Mar-1-2026-1.tar.gz', exact: true }).click();
  await page.getByText('Review: Restore backup-Mar-1-2026-1.tar.gz for alice').waitFor();
  assert.deepEqual(changedFiles(before, panel.snapshot()), [], 'the review writes nothing');
  await page.getByRole('region', { name: 'Review' }).getByRole('button', { name: 'Restore', exact: true }).click();
  await page.getByText(/^Done\./).waitFor();
  assert.deepEqual(changedFiles(before, panel.snapshot()), ['data/task.queue']);
  const lines = fs.readFileSync(panel.file('directadmin', 'data', 'task.queue'), 'utf8').split('\n').filter(Boolean);
  const task = new URLSearchParams(lines.at(-1));
  assert.equal(task.get('action'), 'restore');
  assert.equal(task.get('type'), 'sitebackup');
  assert.equal(task.get('value'), 'alice');
  assert.equal(task.get('file'), 'backup-Mar-1-2026-1.tar.gz');
  const items = [...task.entries()].filter(([k]) => k.startsWith('select')).map(([, v]) => v);
  assert.equal(items.length, 12);
  assert.ok(!items.includes('trash') && !items.includes('email_data'), items.join(','));

  const posted = requests.filter((r) => r.method === 'POST' && r.path.includes('/restore'));
  assert.deepEqual(
    posted.map((r) => r.path),
    ['/api/user/backups/backup-Mar-1-2026-1.tar.gz/restore?dry_run=1', '/api/user/backups/backup-Mar-1-2026-1.tar.gz/restore'],
  );
  assert.deepEqual(posted[0].body, posted[1].body);
});
