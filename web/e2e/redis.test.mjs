// Redis: alice enables her instance through review and apply and sees it
// running. systemd is not PID 1 here, so systemctl_bin is the Redis tests'
// fake systemctl, which starts Debian's redis-server as the account.
//
// The server runs as alice's system user, so alice is made a throwaway system
// user for the test (as root; without root, without redis-server, or when a
// system user alice exists already, the test is skipped). Her server is
// stopped and the user removed afterwards.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after } from 'node:test';
import { sourceDir, usePanel } from './fixture.mjs';

const SERVER = '/usr/bin/redis-server';
const CLI = '/usr/bin/redis-cli';

function systemUserExists(name) {
  try {
    execFileSync('getent', ['passwd', name], { stdio: 'pipe' });
    return true;
  } catch {
    return false;
  }
}

const skip =
  process.getuid?.() !== 0
    ? 'needs root to add a throwaway system user'
    : !fs.existsSync(SERVER) || !fs.existsSync(CLI)
      ? 'redis-server and redis-cli are not installed (scripts/install-deps.sh)'
      : systemUserExists('alice')
        ? 'a system user alice exists already'
        : false;

let systemctl = '';
let madeUser = false;

// Registered before the panel's own hooks, so it runs while the panel's
// folder (and the fake systemctl in it) still exists.
after(() => {
  try {
    if (systemctl) execFileSync(systemctl, ['disable', '--now', 'zorvik-redis@alice'], { stdio: 'pipe' });
  } finally {
    if (madeUser) execFileSync('/usr/sbin/userdel', ['alice']);
  }
});

const panel = usePanel({
  writes: true,
  prepare: (server) => {
    if (skip) return;
    execFileSync('/usr/sbin/useradd', ['-M', '-U', '-d', server.file('home', 'alice'), '-s', '/usr/sbin/nologin', 'alice']);
    madeUser = true;
    // alice reaches her home and reads her configuration (root's, her group's).
    for (const dir of [server.dir, server.demo, server.file('home'), server.file('etc'), server.file('etc', 'zorvik')]) {
      fs.chmodSync(dir, 0o755);
    }
    const confDir = server.file('etc', 'zorvik', 'redis');
    fs.chmodSync(confDir, 0o755);
    execFileSync('/bin/chown', ['alice:alice', server.file('home', 'alice')]);

    systemctl = path.join(server.dir, 'systemctl');
    const script = fs
      .readFileSync(path.join(sourceDir, 'internal', 'databases', 'redis_fake_systemctl.sh'), 'utf8')
      .replaceAll('@SERVER@', SERVER)
      .replaceAll('@CONF_DIR@', confDir)
      .replaceAll('@HOME_ROOT@', server.file('home'));
    fs.writeFileSync(systemctl, script, { mode: 0o755 });
    fs.appendFileSync(
      server.customPath,
      `systemctl_bin=${systemctl}\nredis_server_bin=${SERVER}\nredis_cli_bin=${CLI}\n`,
    );
  },
});

const button = (page, name) => page.getByRole('button', { name, exact: true });

panel.test('alice enables Redis through review then apply and sees it running', { skip }, async ({ page, signInAs, requests }) => {
  await signInAs('alice');
  await page.goto('/user/redis');
  await page.getByRole('heading', { name: 'Redis is off' }).waitFor();
  await page.getByText('Memory limit: 64 MB').waitFor();

  await button(page, 'Enable Redis').click();
  await page.getByText('Review: Redis for alice').waitFor();
  const review = await page.locator('.review').innerText();
  assert.match(review, /restart zorvik-redis@alice/);
  assert.ok(!review.includes('requirepass'), 'the review shows no configuration text');
  assert.ok(!fs.existsSync(panel.file('etc', 'zorvik', 'redis', 'alice.conf')), 'the review writes nothing');

  await page.locator('.review').getByRole('button', { name: 'Enable Redis', exact: true }).click();
  await page.getByText(/^Done\./).waitFor();
  const facts = page.locator('.ui-facts');
  await facts.getByText('running', { exact: true }).waitFor();
  await facts.getByText(panel.file('home', 'alice', '.redis', 'redis.sock')).waitFor();
  await facts.getByText(/ of 64 MB$/).waitFor();

  // The shown password opens the account's server.
  await button(page, 'show').click();
  const password = (await page.locator('.redis-password').innerText()).trim();
  assert.equal(password.length, 32);
  const pong = execFileSync(CLI, ['-s', panel.file('home', 'alice', '.redis', 'redis.sock'), '--no-auth-warning', 'PING'], {
    env: { ...process.env, REDISCLI_AUTH: password },
    encoding: 'utf8',
  });
  assert.equal(pong.trim(), 'PONG');

  const enables = requests.filter((r) => r.path.startsWith('/api/user/redis') && r.method === 'POST');
  assert.deepEqual(
    enables.map((r) => [r.path, r.body]),
    [
      ['/api/user/redis?dry_run=1', {}],
      ['/api/user/redis', {}],
    ],
  );
});
