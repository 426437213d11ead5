// Terminal: alice opens the terminal screen, types `echo hi` and sees "hi";
// leaving the screen closes her terminal on the server, with every process
// of its shell.
//
// The shell is a real login shell (runuser -l), so alice is made a throwaway
// system user for the test, with /bin/bash and her home below the demo
// tree's home root (as root; without root, or when a system user alice
// exists already, the test is skipped).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import { after } from 'node:test';
import { usePanel } from './fixture.mjs';

function systemUserExists(name) {
  try {
    execFileSync('getent', ['passwd', name], { stdio: 'pipe' });
    return true;
  } catch {
    return false;
  }
}

// The pids of alice's processes.
function processesOf(user) {
  try {
    return execFileSync('pgrep', ['-u', user], { encoding: 'utf8' }).split('\n').filter(Boolean);
  } catch {
    return [];
  }
}

const root = process.getuid?.() === 0;
const skip = !root
  ? 'needs root to add a throwaway system user'
  : !fs.existsSync('/usr/sbin/runuser') || !fs.existsSync('/bin/bash')
    ? 'runuser or bash is missing'
    : systemUserExists('alice')
      ? 'a system user alice exists already'
      : false;
let madeUser = false;

const panel = usePanel({
  prepare: (server) => {
    server.setUserConf('alice', { ssh: 'ON' });
    if (skip) return;
    // The temporary folders must let alice reach her home.
    for (const dir of [server.dir, server.demo, server.file('home')]) fs.chmodSync(dir, 0o755);
    const home = server.file('home', 'alice');
    fs.mkdirSync(home, { recursive: true });
    execFileSync('/usr/sbin/useradd', ['-M', '-U', '-d', home, '-s', '/bin/bash', 'alice']);
    madeUser = true;
    execFileSync('chown', ['-R', 'alice:alice', home]);
  },
});

after(async () => {
  if (!madeUser) return;
  for (let i = 0; i < 50 && processesOf('alice').length > 0; i++) await new Promise((r) => setTimeout(r, 100));
  execFileSync('/usr/sbin/userdel', ['alice']);
});

panel.test('alice types echo hi in the terminal; leaving closes it on the server', { skip }, async ({ page, signInAs }) => {
  await signInAs('alice');
  const opened = page.waitForResponse(
    (r) => new URL(r.url()).pathname === '/api/user/terminal' && r.request().method() === 'POST',
  );
  // In-app navigation, so that leaving is the app's own too.
  await page.locator('nav').getByRole('link', { name: 'Terminal', exact: true }).click();
  await page.waitForURL('/user/terminal');
  await page.getByText('A shell on the server as your account.', { exact: false }).waitFor();
  const reply = await opened;
  assert.equal(reply.status(), 200);
  const { id } = await reply.json();
  assert.match(id, /^[A-Za-z0-9_-]{20}$/);

  // The shell is alice's; the widget has the focus once the stream is open.
  await page.waitForFunction(() => document.activeElement?.classList.contains('xterm-helper-textarea'));
  assert.ok(processesOf('alice').length > 0, 'the shell runs as alice');
  await page.keyboard.type('echo hi');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() =>
    [...document.querySelectorAll('.xterm-rows > div')].some((row) => row.textContent.trim() === 'hi'),
  );

  // Leave the screen: the view closes its terminal.
  const closed = page.waitForResponse((r) => new URL(r.url()).pathname === `/api/user/terminal/${id}/close`);
  await page.goBack();
  await page.waitForURL((u) => u.pathname !== '/user/terminal');
  assert.equal((await closed).status(), 204);

  // Gone from the server: the same session gets 404, and no process of the
  // shell is left.
  const state = await (await page.request.get('/api/session/state')).json();
  const input = await page.request.post(`/api/user/terminal/${id}/input`, {
    data: { data: Buffer.from('echo again\n').toString('base64') },
    headers: { 'X-CSRF-Token': state.session.csrf },
  });
  assert.equal(input.status(), 404);
  assert.equal((await input.json()).error.code, 'not_found');
  for (let i = 0; i < 50 && processesOf('alice').length > 0; i++) await new Promise((r) => setTimeout(r, 100));
  assert.deepEqual(processesOf('alice'), [], 'no process of the shell is left');
});
