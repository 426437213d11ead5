// The `make run` sandbox walked as a new user would (demo-tree.sh --sandbox,
// writes on, the panel's own task processor): alice adds a DNS record that
// appears, a mailbox and a forwarder, a database with its user, uploads and
// edits a file and adds a cron job, and is told plainly why a subdomain
// cannot be added; the reseller is told the same of a new account from the
// "starter" package; the administrator stops monitoring a service and reads
// the task queue. Each change goes through review then apply and is checked
// on disk. The database step needs the tests' MariaDB (ZORVIK_MARIADB_FIXTURE)
// and is skipped without it.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after } from 'node:test';
import { changedFiles, usePanel } from './fixture.mjs';

function mariadb() {
  const file = process.env.ZORVIK_MARIADB_FIXTURE;
  if (!file || !fs.existsSync(file)) return null;
  const out = {};
  for (const line of fs.readFileSync(file, 'utf8').split('\n')) {
    const i = line.indexOf('=');
    if (i > 0) out[line.slice(0, i)] = line.slice(i + 1);
  }
  return out.mysql_conf ? out : null;
}
const db = mariadb();
const suffix = 'd' + Math.random().toString(36).slice(2, 8).replace(/[^a-z0-9]/g, 'x');
const dbName = 'alice_' + suffix;

const panel = usePanel({
  sandbox: true,
  writes: true,
  prepare: (server) => {
    if (db) fs.copyFileSync(db.mysql_conf, server.file('directadmin', 'conf', 'mysql.conf'));
  },
});

after(() => {
  if (!db) return;
  execFileSync('mariadb', ['--no-defaults', '--protocol=socket', `--socket=${db.socket}`, '-uroot', '-e',
    `DROP DATABASE IF EXISTS \`${dbName}\`; DROP USER IF EXISTS '${dbName}'@'localhost'`]);
});

const button = (scope, name) => scope.getByRole('button', { name, exact: true });
const REFUSED = /^This change cannot be applied: rewrite\/httpd: not handled by ZorvikPanel's task processor yet \(task_processor=zorvik\)/;

// Reviews with `reviewLabel`, checks that the review wrote nothing below
// `dir`, applies with `applyLabel` and waits for the result note.
async function reviewThenApply(page, dir, applyLabel, reviewLabel = 'Review', scope = page) {
  const before = panel.snapshot(dir);
  await button(scope, reviewLabel).click();
  await page.getByText(/^Review: /).waitFor();
  assert.deepEqual(changedFiles(before, panel.snapshot(dir)), [], 'the review writes nothing');
  await button(page, applyLabel).click();
  const note = page.getByText(/^Done\./);
  await note.waitFor();
  return note;
}

panel.test('alice: a DNS record that appears, mail, a database, a file and a cron job; a subdomain refused', async ({ page, signInAs }) => {
  const home = panel.file('home', 'alice');
  await signInAs('alice');

  // DNS: the panel's own processor writes the zone, and the list shows it.
  await page.goto('/user/dns');
  await page.getByLabel('Domain', { exact: true }).selectOption('alice.test');
  await page.getByRole('row', { name: /www\s+A/ }).waitFor();
  await page.getByLabel('Type', { exact: true }).selectOption('A');
  await page.getByLabel('Name', { exact: true }).fill('demo');
  await page.getByLabel('Value', { exact: true }).fill('192.0.2.50');
  const note = await reviewThenApply(page, panel.file('var', 'named'), 'Add record');
  assert.match(await note.innerText(), /1 task\(s\) handed to ZorvikPanel's task processor/);
  await page.getByRole('row', { name: /demo\s+.*A\s+192\.0\.2\.50/ }).waitFor();
  assert.match(fs.readFileSync(panel.file('var', 'named', 'alice.test.db'), 'utf8'), /^demo\t\d+\tIN\tA\t192\.0\.2\.50$/m);
  assert.match(fs.readFileSync(panel.file('log', 'programs.log'), 'utf8'), /^rndc reload alice\.test$/m);

  // A mailbox and a forwarder to it.
  const mail = panel.file('etc', 'virtual', 'alice.test');
  await page.goto('/user/email');
  await page.getByLabel('Domain', { exact: true }).selectOption('alice.test');
  await page.getByRole('row', { name: /hello@alice\.test/ }).waitFor();
  await page.getByLabel('Name', { exact: true }).fill('team');
  await page.getByLabel('Password', { exact: true }).fill('Mail-Box-2024x');
  await reviewThenApply(page, mail, 'Create mailbox');
  await page.getByRole('row', { name: /team@alice\.test/ }).waitFor();
  assert.match(fs.readFileSync(path.join(mail, 'passwd'), 'utf8'), /^team:\$6\$/m);
  assert.ok(fs.statSync(path.join(home, 'imap', 'alice.test', 'team', 'Maildir')).isDirectory());
  await button(page, 'OK').click();
  await page.getByRole('tab', { name: 'Forwarders & catch-all' }).click();
  const fwd = page.getByRole('form', { name: 'Forwarder' });
  await fwd.getByLabel('Name', { exact: true }).fill('crew');
  await fwd.getByLabel('Deliver to', { exact: true }).fill('team');
  await reviewThenApply(page, mail, 'Save forwarder', 'Review', fwd);
  await page.getByRole('row', { name: /crew@alice\.test\s+team/ }).waitFor();
  assert.match(fs.readFileSync(path.join(mail, 'aliases'), 'utf8'), /^crew: team$/m);
  await button(page, 'OK').click();

  // A database with a new user of the same name.
  if (db) {
    await page.goto('/user/databases');
    await page.getByText(/database\(s\) of .* · server .*MariaDB/).waitFor();
    await page.getByLabel('Database name', { exact: true }).fill(suffix);
    await page.getByLabel('Password', { exact: true }).fill('Db-pass-' + suffix);
    await reviewThenApply(page, panel.file('directadmin'), 'Create database');
    await page.getByRole('row', { name: new RegExp('^' + dbName) }).getByText(`${dbName}@localhost`).waitFor();
    const dbs = execFileSync('mariadb', ['--no-defaults', '--protocol=socket', `--socket=${db.socket}`, '-uroot', '-N', '-B', '-e',
      `SELECT COUNT(*) FROM information_schema.schemata WHERE schema_name='${dbName}'`], { encoding: 'utf8' });
    assert.equal(dbs.trim(), '1');
  }

  // Upload a file into the home, then edit it; both as the account.
  await page.goto('/user/files');
  await page.getByText('Home directory of alice').waitFor();
  await page.getByLabel(/^Upload files \(max .* each\)$/).setInputFiles({
    name: 'notes.txt',
    mimeType: 'text/plain',
    buffer: Buffer.from('first\n'),
  });
  await page.getByText('Uploaded 1 file(s)').waitFor();
  const file = path.join(home, 'notes.txt');
  assert.equal(fs.readFileSync(file, 'utf8'), 'first\n');
  assert.equal(fs.statSync(file).uid, fs.statSync(home).uid, 'the upload belongs to the account');
  await button(page.getByRole('row', { name: /notes\.txt/ }), 'notes.txt').click();
  await page.getByText('Editing /notes.txt').waitFor();
  await page.getByLabel('Content', { exact: true }).fill('first\nsecond\n');
  await button(page, 'Save').click();
  await page.getByText('Saved', { exact: true }).waitFor();
  assert.equal(fs.readFileSync(file, 'utf8'), 'first\nsecond\n');
  await button(page, 'OK').click();
  await button(page, 'Close').click();

  // A cron job, installed by the stand-in crontab and in sync.
  await page.goto('/user/cron');
  await page.getByText('0 scheduled job(s)').waitFor();
  assert.equal(await page.getByText('The installed crontab differs').count(), 0);
  await button(page, 'Hourly').click();
  await page.getByLabel('Command', { exact: true }).fill('/usr/bin/php /home/alice/cron.php');
  const before = panel.snapshot();
  await button(page, 'Review').first().click();
  await page.getByText('Review: Save cron jobs for alice').waitFor();
  assert.deepEqual(changedFiles(before, panel.snapshot()), []);
  await button(page, 'Add job').click();
  await page.getByText(/^Done\./).waitFor();
  await page.getByText('1 scheduled job(s)').waitFor();
  assert.match(fs.readFileSync(panel.file('var', 'spool', 'cron', 'crontabs', 'alice'), 'utf8'), /^0 \* \* \* \* \/usr\/bin\/php \/home\/alice\/cron\.php$/m);
  assert.equal(await page.getByText('The installed crontab differs').count(), 0);

  // A subdomain needs a web-server rewrite: refused whole, and the review says why.
  await page.goto('/user/domains/alice.test');
  await page.getByLabel('New subdomain', { exact: true }).fill('wiki');
  const all = panel.snapshot(panel.demo);
  await button(page.getByRole('form', { name: 'Create subdomain' }), 'Review').click();
  await page.getByText(REFUSED).waitFor();
  assert.equal(await button(page, 'Create subdomain').isDisabled(), true);
  await button(page, 'Cancel').click();
  assert.deepEqual(changedFiles(all, panel.snapshot(panel.demo)), []);
});

panel.test('resel: a new account from "starter" is refused whole, with the reason', async ({ page, signInAs }) => {
  await signInAs('resel');
  await page.goto('/reseller/create-user');
  await page.getByLabel('Username', { exact: true }).fill('dave');
  await page.getByLabel('Email', { exact: true }).fill('dave@dave.test');
  await page.getByLabel('Password, upper + lower case and a digit', { exact: true }).fill('Secret123x');
  await page.getByLabel('Domain', { exact: true }).fill('dave.test');
  await page.getByLabel('Package', { exact: true }).selectOption('starter');
  const all = panel.snapshot(panel.demo);
  await button(page, 'Review').click();
  await page.getByText(/^Review: /).waitFor();
  await page.getByText(REFUSED).waitFor();
  assert.equal(await button(page, 'Create user').isDisabled(), true);
  assert.deepEqual(changedFiles(all, panel.snapshot(panel.demo)), []);
  assert.ok(!fs.existsSync(panel.userDir('dave')));
});

panel.test('admin: a service no longer monitored, and the task queue', async ({ page, signInAs }) => {
  await signInAs('admin');
  await page.goto('/admin/services');
  const row = page.getByRole('row', { name: /^exim\b/ });
  await row.getByText('active').first().waitFor();
  const status = panel.file('directadmin', 'data', 'admin', 'services.status');
  const before = fs.readFileSync(status, 'utf8');
  // The box starts the review; it changes once the flag is saved.
  await row.getByLabel('watch', { exact: true }).click();
  await page.getByText(/^Review: /).waitFor();
  assert.equal(fs.readFileSync(status, 'utf8'), before, 'the review writes nothing');
  await button(page, 'Save').click();
  await page.getByText(/^Done\./).waitFor();
  assert.match(fs.readFileSync(status, 'utf8'), /^exim=OFF$/m);
  await page.waitForFunction(() => !document.querySelector('#svc-watch-exim').checked);

  // The first test's DNS task, carried out by the panel.
  await page.goto('/admin/tasks');
  await page.getByText('ZorvikPanel carries out queued work itself').waitFor();
  await page.getByText(/done\s+dns\s+do=add\s+domain=alice\.test\s+name=demo/).waitFor();
});
