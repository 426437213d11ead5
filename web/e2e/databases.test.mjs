// MySQL management on the test fixture's MariaDB: bob creates a database
// with a new user through review and apply, sees it listed, imports a small
// dump into it and exports it again as a gzip download.
//
// The import runs as the account's system user, so bob is made a throwaway
// system user for the test (as root; without root, or when a system user bob
// exists already, the test is skipped). Its database and user are dropped
// afterwards.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import { after } from 'node:test';
import zlib from 'node:zlib';
import { usePanel } from './fixture.mjs';

// The fixture's location (key=value lines), or null without it.
function fixture() {
  const file = process.env.ZORVIK_MARIADB_FIXTURE;
  if (!file || !fs.existsSync(file)) return null;
  const out = {};
  for (const line of fs.readFileSync(file, 'utf8').split('\n')) {
    const i = line.indexOf('=');
    if (i > 0) out[line.slice(0, i)] = line.slice(i + 1);
  }
  return out.mysql_conf ? out : null;
}

function systemUserExists(name) {
  try {
    execFileSync('getent', ['passwd', name], { stdio: 'pipe' });
    return true;
  } catch {
    return false;
  }
}

const db = fixture();
const root = process.getuid?.() === 0;
const skip = !db
  ? 'no MariaDB fixture (ZORVIK_MARIADB_FIXTURE)'
  : !root
    ? 'needs root to add a throwaway system user'
    : systemUserExists('bob')
      ? 'a system user bob exists already'
      : false;

// A suffix of this run, so the shared server holds no name twice.
const suffix = 'e2e' + Math.random().toString(36).slice(2, 8).replace(/[^a-z0-9]/g, 'x');
const name = 'bob_' + suffix;
let madeUser = false;

const adminSQL = (sql) =>
  execFileSync('mariadb', ['--no-defaults', '--protocol=socket', `--socket=${db.socket}`, '-uroot', '-N', '-B', '-e', sql], {
    encoding: 'utf8',
  });

const panel = usePanel({
  writes: true,
  prepare: (server) => {
    if (skip) return;
    fs.copyFileSync(db.mysql_conf, server.file('directadmin', 'conf', 'mysql.conf'));
    execFileSync('/usr/sbin/useradd', ['-M', '-N', '-d', '/nonexistent', '-s', '/usr/sbin/nologin', 'bob']);
    madeUser = true;
  },
});

after(() => {
  if (!db) return;
  try {
    adminSQL(`DROP DATABASE IF EXISTS \`${name}\`; DROP USER IF EXISTS '${name}'@'localhost'`);
  } finally {
    if (madeUser) execFileSync('/usr/sbin/userdel', ['bob']);
  }
});

const button = (page, label) => page.getByRole('button', { name: label, exact: true });

panel.test(
  'bob creates a database with a new user, imports a dump and exports it',
  { skip },
  async ({ page, signInAs, requests }) => {
    await signInAs('bob');
    await page.goto('/user/databases');
    await page.getByRole('heading', { name: 'MySQL management' }).waitFor();
    await page.getByText(/database\(s\) of .* · server .*MariaDB/).waitFor();

    // Create: the review shows the statements with the password masked.
    const password = 'Db-pass-' + suffix;
    await page.getByLabel('Database name', { exact: true }).fill(suffix);
    await page.getByLabel('Password', { exact: true }).fill(password);
    await button(page, 'Review').click();
    await page.getByText(/^Review: /).waitFor();
    const review = await page.locator('.review').innerText();
    assert.match(review, /\*\*\*\*/);
    assert.ok(!review.includes(password), 'the preview shows no password');
    await button(page, 'Create database').click();
    await page.getByText(/^Done\./).waitFor();
    const row = page.getByRole('row', { name: new RegExp('^' + name) });
    await row.getByText(`${name}@localhost`).waitFor();
    const creates = requests.filter((r) => r.path.startsWith('/api/user/mysql/databases') && r.method === 'POST');
    const body = { name: suffix, user_mode: 'new', db_user: suffix, password };
    assert.deepEqual(
      creates.map((r) => [r.path, r.body]),
      [
        ['/api/user/mysql/databases?dry_run=1', body],
        ['/api/user/mysql/databases', body],
      ],
    );

    // Import: the browser asks first, then the file goes up directly.
    let question = '';
    page.once('dialog', (d) => {
      question = d.message();
      d.accept();
    });
    await row.getByLabel(/^Import into /).setInputFiles({
      name: 'small.sql',
      mimeType: 'application/sql',
      buffer: Buffer.from('CREATE TABLE notes (id int PRIMARY KEY, body text);\nINSERT INTO notes VALUES (1, \'hello\'), (2, \'world\');\n'),
    });
    await row.getByText('Imported.').waitFor();
    assert.match(question, new RegExp(`^Import small\\.sql into ${name}\\? Statements in the file run as-is`));
    assert.equal(adminSQL(`SELECT COUNT(*) FROM \`${name}\`.notes`).trim(), '2');
    // The list reloads with the new table.
    await row.locator('td').nth(2).filter({ hasText: /^1$/ }).waitFor();

    // Export: one gzip dump holding the imported rows.
    const [download] = await Promise.all([page.waitForEvent('download'), row.getByRole('link', { name: 'Export' }).click()]);
    assert.equal(download.suggestedFilename(), `${name}.sql.gz`);
    const dump = zlib.gunzipSync(fs.readFileSync(await download.path())).toString('utf8');
    assert.match(dump, /CREATE TABLE `notes`/);
    assert.match(dump, /'hello'/);

    // No one-time import user is left behind.
    assert.equal(adminSQL("SELECT COUNT(*) FROM mysql.user WHERE user LIKE 'zk$i%'").trim(), '0');
  },
);
