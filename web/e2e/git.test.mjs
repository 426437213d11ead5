// Git: a throwaway account creates a local repository through review,
// pushes a commit (the push hook deploys it), presses Deploy, follows the
// job to its end and sees the commit in the repository's log.
//
// The account is a real system user with a unique name, made as root, its
// home below the demo tree's home root, and a DirectAdmin account of the
// same name made by admin; the test signs in as admin and acts as it.
// Without root, git or runuser the test is skipped.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import { after } from 'node:test';
import { usePanel } from './fixture.mjs';

const user = `zge${process.pid % 100000}`;
const domain = `${user}.test`;
const site = `domains/${domain}/public_html`;

function systemUserExists(name) {
  try {
    execFileSync('getent', ['passwd', name], { stdio: 'pipe' });
    return true;
  } catch {
    return false;
  }
}

const root = process.getuid?.() === 0;
const skip = !root
  ? 'needs root to add a throwaway system user'
  : !fs.existsSync('/usr/sbin/runuser') || !fs.existsSync('/usr/bin/git')
    ? 'runuser or git is missing'
    : systemUserExists(user)
      ? `a system user ${user} exists already`
      : false;
let madeUser = false;
let home = '';

// Runs a shell script as the account with a clean environment, as its SSH
// login would.
function asAccount(script) {
  return execFileSync(
    '/usr/sbin/runuser',
    ['-u', user, '--', 'env', '-i', `HOME=${home}`, `USER=${user}`, 'PATH=/usr/local/bin:/usr/bin:/bin', '/bin/sh', '-c', script],
    { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] },
  );
}

const panel = usePanel({
  writes: true,
  prepare: (server) => {
    if (skip) return;
    // The temporary folders must let the account reach its home.
    for (const dir of [server.dir, server.demo, server.file('home')]) fs.chmodSync(dir, 0o755);
    home = server.file('home', user);
    fs.mkdirSync(server.file('home', user, site), { recursive: true });
    execFileSync('/usr/sbin/useradd', ['-M', '-U', '-d', home, '-s', '/bin/sh', user]);
    madeUser = true;
    execFileSync('chown', ['-R', `${user}:${user}`, home]);
    const dir = server.userDir(user);
    fs.mkdirSync(dir, { recursive: true });
    fs.writeFileSync(
      server.userDir(user, 'user.conf'),
      `creator=admin\ndomain=${domain}\nemail=${user}@${domain}\nssh=ON\nusername=${user}\nusertype=user\n`,
      { mode: 0o600 },
    );
    fs.writeFileSync(server.userDir(user, 'domains.list'), `${domain}\n`, { mode: 0o600 });
  },
});

after(() => {
  if (madeUser) execFileSync('/usr/sbin/userdel', [user]);
});

panel.test('create a repository, push, deploy and see the commit', { skip }, async ({ page, signInAs }) => {
  await signInAs('admin');
  const state = await (await page.request.get('/api/session/state')).json();
  const switched = await page.request.post('/api/session/login-as/switch', {
    data: { username: user },
    headers: { 'X-CSRF-Token': state.session.csrf },
  });
  assert.equal(switched.status(), 200, await switched.text());
  await page.goto('/user/git');
  await page.getByText('Repositories in ~/git, deployed into your site folders on push, by webhook or on demand.').waitFor();
  await page.getByText('No repositories yet.').waitFor();

  // Create through review-then-apply.
  await page.getByLabel('name', { exact: true }).fill('site');
  await page.getByLabel('deploy folder', { exact: true }).fill(site);
  assert.equal(await page.getByLabel('deploy automatically', { exact: true }).first().isChecked(), true);
  await page.getByRole('button', { name: 'Create', exact: true }).click();
  await page.getByText('Review: Create repository site').waitFor();
  await page.getByText(`git init --bare ${home}/git/site.git`).waitFor();
  await page.getByRole('button', { name: 'Create repository', exact: true }).click();
  await page.getByText('Done.').waitFor();
  const panelOf = page.getByRole('region', { name: 'site', exact: true });
  await panelOf.getByText('No commits on main yet.').waitFor();
  await panelOf.getByText(`ssh://${user}@`, { exact: false }).waitFor();

  // A push as the account deploys through the hook.
  const pushed = asAccount(
    'set -e; cd "$HOME"; git init -q -b main work; cd work; ' +
      'git config user.email dev@example.test; git config user.name Dev; ' +
      "echo 'hello from git' > index.html; git add index.html; git commit -q -m 'First page'; " +
      'git push -q "$HOME/git/site.git" main 2>&1',
  );
  assert.match(pushed, /ZorvikPanel: deployed main to /);
  assert.equal(fs.readFileSync(`${home}/${site}/index.html`, 'utf8'), 'hello from git\n');
  const hash = asAccount('git --git-dir="$HOME/git/site.git" rev-parse --short refs/heads/main').trim();

  // Deploy by the button, followed in the job panel to its end.
  fs.rmSync(`${home}/${site}/index.html`);
  await panelOf.getByRole('button', { name: 'Deploy', exact: true }).click();
  await panelOf.getByText('Review: Deploy site').waitFor();
  await panelOf.getByRole('button', { name: 'Start', exact: true }).click();
  const job = panelOf.locator('.job-panel');
  await job.getByText('Git: deploy site (manual)').waitFor();
  await job.locator('.job-badge', { hasText: 'finished' }).waitFor({ timeout: 30000 });
  await job.locator('.job-output', { hasText: `deployed ${hash} of main to ${home}/${site}` }).waitFor();
  assert.equal(fs.readFileSync(`${home}/${site}/index.html`, 'utf8'), 'hello from git\n');

  // The list reloads after the job: the commit is in the log.
  const log = panelOf.getByRole('table', { name: 'Commits of site' });
  await log.getByRole('cell', { name: hash, exact: true }).waitFor();
  await log.getByRole('cell', { name: 'First page', exact: true }).waitFor();
  await log.getByRole('cell', { name: 'Dev', exact: true }).waitFor();
});
