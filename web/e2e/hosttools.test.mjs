// Host tools in the browser: the dashboard's Services card shows the monitored
// services, the administrator restarts a service through its inline
// confirmation, and kills a root `sleep` with "Kill", which the server refuses
// until the confirm_root dialog's "Kill anyway" repeats the SIGKILL.
// systemctl is a recording script in the tree; the sleep is a real process
// that this test starts (root's, since the test runs as root).
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import { usePanel } from './fixture.mjs';

// Records every call's arguments, one per line, and "--"; `show` reports
// every unit active with a main pid.
const SYSTEMCTL = `#!/bin/sh
d="$(dirname "$0")"
for a in "$@"; do printf '%s\\n' "$a"; done >> "$d/calls"
echo -- >> "$d/calls"
case "$1" in
  show) printf 'ActiveState=active\\nUnitFileState=enabled\\nMainPID=4242\\nLoadState=loaded\\n' ;;
  --no-pager) echo "$2 of $3 requested" ;;
esac
`;

const panel = usePanel({
  writes: true,
  prepare: (server) => {
    fs.mkdirSync(server.file('bin'), { recursive: true });
    fs.writeFileSync(server.file('bin', 'systemctl'), SYSTEMCTL, { mode: 0o755 });
    server.baseCustom += `systemctl_bin=${server.file('bin', 'systemctl')}\n`;
    server.writeCustom(true);
  },
});

const button = (scope, name) => scope.getByRole('button', { name, exact: true });
const calls = () => {
  const text = fs.existsSync(panel.file('bin', 'calls')) ? fs.readFileSync(panel.file('bin', 'calls'), 'utf8') : '';
  return text
    .split('--\n')
    .filter(Boolean)
    .map((c) => c.split('\n').filter(Boolean));
};

panel.test("the dashboard's Services card lists the monitored services and leads to the monitor", async ({ page, signInAs }) => {
  await signInAs('admin');
  await page.waitForURL('/admin');
  const card = page.locator('.dash-card', { has: page.getByRole('heading', { name: 'Services', exact: true }) });
  await card.getByText('httpd').waitFor();
  // services.status order, without the ones switched off (rspamd, clamd).
  assert.deepEqual(
    await card.locator('li').allTextContents(),
    ['directadmin', 'exim', 'dovecot', 'httpd', 'mysqld', 'named', 'proftpd', 'sshd', 'php-fpm83', 'php-fpm81'].map(
      (name) => `${name} running`,
    ),
  );
  await card.getByRole('link', { name: 'Services', exact: true }).click();
  await page.waitForURL('/admin/services');
  await page.getByRole('heading', { name: 'Service monitor' }).waitFor();
});

panel.test('a service restart waits for its inline confirmation', async ({ page, signInAs, requests }) => {
  await signInAs('admin');
  await page.goto('/admin/services');
  const row = page.getByRole('row').filter({ has: page.getByRole('cell', { name: 'httpd', exact: true }) });
  await button(row, 'Restart httpd').click();
  await page.getByText('Restarting httpd interrupts everything that depends on it. Continue?').waitFor();
  assert.equal(calls().filter((c) => c[0] === '--no-pager').length, 0, 'nothing runs before the confirmation');
  await button(page, 'Yes, restart').click();
  await page.getByText('restart httpd: done — restart of httpd requested').waitFor();
  assert.deepEqual(
    calls().filter((c) => c[0] === '--no-pager'),
    [['--no-pager', 'restart', 'httpd']],
  );
  const posts = requests.filter((r) => r.method === 'POST' && r.path.startsWith('/api/admin/services/'));
  assert.deepEqual(
    posts.map((r) => r.path),
    ['/api/admin/services/httpd/restart'],
  );
});

panel.test('"Kill anyway" repeats the SIGKILL for a root process', async ({ page, signInAs, requests }) => {
  if (process.getuid() !== 0) {
    console.log('skipped: a root-owned sleep needs the test to run as root');
    return;
  }
  const sleeper = spawn('/bin/sleep', ['600'], { stdio: 'ignore' });
  const ended = new Promise((resolve) => sleeper.on('exit', (code, signal) => resolve(signal)));
  try {
    await signInAs('admin');
    await page.goto('/admin/processes');
    await page.getByLabel('Filter', { exact: true }).fill(String(sleeper.pid));
    const row = page.locator(`tr[data-pid="${sleeper.pid}"]`);
    await row.waitFor();
    await button(row, `Kill process ${sleeper.pid}`).click();
    await page
      .getByText(`PID ${sleeper.pid} (/bin/sleep 600) runs as root. Killing system processes can take the server down.`)
      .waitFor();
    await button(page, 'Kill anyway').click();
    await page.getByText(`Sent KILL to ${sleeper.pid} (/bin/sleep 600)`).waitFor();
    assert.equal(await ended, 'SIGKILL');
    const kills = requests.filter((r) => r.path === `/api/admin/processes/${sleeper.pid}/kill`);
    assert.deepEqual(
      kills.map((r) => r.body),
      [
        { signal: 'KILL', confirm_root: false },
        { signal: 'KILL', confirm_root: true },
      ],
    );
  } finally {
    sleeper.kill('SIGKILL');
  }
});
