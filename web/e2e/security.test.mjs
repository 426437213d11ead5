// The sign-in security screens: login keys and two-step authentication,
// through preview and apply, with writes on and with writes off; refused dry
// runs and load errors.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { describe } from 'node:test';
import { ApiClient, changedFiles, decodeQr, enableTwoStep, freshCode, passwordOf, totp, usePanel } from './fixture.mjs';

const READ_ONLY = 'ZorvikPanel is in read-only mode: you can preview every change, but nothing is written.';
const OFF_SUBTITLE = 'Protect this account with a code from an authenticator app.';
const ACTING = 'Two-step settings can only be changed by the account itself, not while signed in as the user.';

const button = (page, name) => page.getByRole('button', { name, exact: true });
const keyConf = (server, user, name) => server.userDir(user, 'login_keys', name, 'key.conf');
const twoStepOn = (server, user) =>
  /^zorvik_twostep=yes$/m.test(fs.readFileSync(server.userDir(user, 'user.conf'), 'utf8'));

// Secrets stay in the page's memory: not in web storage, not in an address
// the page opened or requested (the session's CSRF token neither).
async function assertKeptInMemory(page, requests, secrets) {
  const stored = await page.evaluate(() => {
    const all = [];
    for (const s of [localStorage, sessionStorage]) {
      for (let i = 0; i < s.length; i++) all.push(s.key(i) + '=' + s.getItem(s.key(i)));
    }
    return all.join('\n') + '\n' + location.href + '\n' + history.length;
  });
  const state = await page.evaluate(() => fetch('/api/session/state').then((r) => r.json()));
  const addresses = requests.map((r) => r.path).join('\n');
  for (const v of [...secrets, state.session.csrf]) {
    assert.ok(v && !stored.includes(v), 'a secret in web storage or the address');
    assert.ok(!addresses.includes(v), 'a secret in a requested address');
  }
}

// Whether the account now needs a code to sign in (asked of the server).
async function needsCode(server, user) {
  const r = await fetch(`${server.url}/api/login`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ username: user, password: passwordOf(user) }),
  });
  return (await r.json()).mfa_required === true;
}

describe('with writes on', () => {
  const panel = usePanel({ writes: true });

  panel.test('a login key is created, shown once, then deleted through preview and apply', async ({ page, signInAs, requests }) => {
    await signInAs('admin');
    await page.goto('/admin/login-keys');
    await page.getByText('No login keys.').waitFor();
    await page.getByLabel('Name', { exact: true }).fill(' billing1 ');
    await page.getByLabel('Your current password (to confirm)').fill(passwordOf('admin'));
    assert.equal(await page.getByLabel('Read only (GET requests only)').isChecked(), true);
    assert.equal(await page.getByLabel('Allow panel pages (not just the API)').isChecked(), false);
    await page.getByLabel('Allowed IPs or CIDRs (empty = any)').fill('127.0.0.1, 192.0.2.0/24');
    await button(page, 'Create key').click();

    await page.getByText('Key billing1 created. Copy it now — it will not be shown again:').waitFor();
    const create = requests.find((r) => r.method === 'POST' && r.path === '/api/login-keys/keys');
    assert.deepEqual(create.body, {
      name: 'billing1',
      password: passwordOf('admin'),
      expiry: 0,
      client_read_only: true,
      allow_htm: false,
      commands: [],
      ips: ['127.0.0.1', '192.0.2.0/24'],
      max_uses: 0,
      notify: false,
    });
    // The key shown is the one the server made, and it works as a password.
    const key = (await page.getByText(/^[A-Za-z0-9]{40}$/).textContent()).trim();
    const viaKey = await fetch(`${page.url().split('/admin')[0]}/api/session/state`, {
      headers: { Authorization: 'Basic ' + Buffer.from(`admin:${key}`).toString('base64') },
    });
    assert.equal(viaKey.status, 200);
    // Name and password cleared, the list reloaded.
    assert.equal(await page.getByLabel('Name', { exact: true }).inputValue(), '');
    assert.equal(await page.getByLabel('Your current password (to confirm)').inputValue(), '');
    const row = page.getByRole('row', { name: /billing1/ });
    await row.waitFor();
    for (const cell of ['read only', 'all', '192.0.2.0/24', 'never']) await row.getByText(cell).first().waitFor();
    await assertKeptInMemory(page, requests, [key]);
    await button(page, 'I have copied it').click();
    await page.getByText(key).waitFor({ state: 'detached' });
    await page.reload();
    await row.waitFor();
    assert.equal(await page.getByText(key).count(), 0, 'the key is never shown again');

    await row.getByRole('button', { name: 'Delete' }).click();
    await page.getByText(/^Review: /).waitFor();
    assert.ok(fs.existsSync(keyConf(panel, 'admin', 'billing1')), 'nothing written by the preview');
    await button(page, 'Delete key').click();
    await page.getByText(/^Done\./).waitFor();
    await page.getByText('No login keys.').waitFor();
    assert.ok(!fs.existsSync(keyConf(panel, 'admin', 'billing1')), 'the key is gone');
    const deletes = requests.filter((r) => r.path.startsWith('/api/login-keys/keys/billing1/delete'));
    assert.deepEqual(
      deletes.map((r) => [r.path, r.body]),
      [
        ['/api/login-keys/keys/billing1/delete?dry_run=1', {}],
        ['/api/login-keys/keys/billing1/delete', {}],
      ],
    );
  });

  panel.test('a key form sends its expiry as Unix seconds and splits commands; failures show above it', async ({ page, signInAs, requests }) => {
    await signInAs('admin');
    await page.goto('/admin/login-keys');
    await page.getByLabel('Name', { exact: true }).fill('sync-2');
    await page.getByLabel('Your current password (to confirm)').fill('not-my-password');
    await button(page, 'Create key').click();
    await page.getByText('current password is incorrect').waitFor();

    await page.getByLabel('Your current password (to confirm)').fill(passwordOf('admin'));
    await page.getByLabel('Expires (leave empty for never)').fill('2031-05-04T10:30');
    await page.getByLabel('Allowed commands (empty = all), e.g. CMD_API_SHOW_USERS').fill(' CMD_API_SHOW_USERS  CMD_API_DOMAINS,,');
    await page.getByLabel('Read only (GET requests only)').uncheck();
    await page.getByLabel('Allow panel pages (not just the API)').check();
    await button(page, 'Create key').click();
    await page.getByText('Key sync-2 created. Copy it now — it will not be shown again:').waitFor();
    const body = requests.filter((r) => r.method === 'POST' && r.path === '/api/login-keys/keys').at(-1).body;
    // The browser and this process share the zone the local time is read in.
    assert.equal(body.expiry, new Date(2031, 4, 4, 10, 30).getTime() / 1000);
    assert.deepEqual(body.commands, ['CMD_API_SHOW_USERS', 'CMD_API_DOMAINS']);
    assert.equal(body.client_read_only, false);
    assert.equal(body.allow_htm, true);
    const row = page.getByRole('row', { name: /sync-2/ });
    for (const cell of ['read/write', 'CMD_API_SHOW_USERS, CMD_API_DOMAINS', 'any', '2031']) {
      await row.getByText(cell).first().waitFor();
    }
    assert.equal(await row.getByText('never').count(), 0);
  });

  panel.test('a dry run the server refuses shows its message', async ({ page, signInAs }) => {
    const api = await panel.api('admin');
    await api.post('/api/login-keys/keys', { name: 'gone', password: passwordOf('admin'), expiry: 0, client_read_only: true, allow_htm: false, commands: [], ips: [], max_uses: 0, notify: false });
    await signInAs('admin');
    await page.goto('/admin/login-keys');
    const row = page.getByRole('row', { name: /gone/ });
    await row.waitFor();
    // Deleted behind the screen's back: the dry run answers 404.
    await api.post('/api/login-keys/keys/gone/delete', {});
    await row.getByRole('button', { name: 'Delete' }).click();
    await page.getByText('key not found').waitFor();
    assert.equal(await button(page, 'Delete key').count(), 0, 'nothing to apply');
  });

  const loadErrors = [
    { address: '/admin/login-keys', route: '**/api/login-keys/keys' },
    { address: '/admin/two-step', route: '**/api/multi-factor-auth' },
  ];
  for (const { address, route } of loadErrors) {
    panel.test(`a load error on ${address} is shown`, async ({ page, signInAs }) => {
      await signInAs('admin');
      await page.route(route, (r) =>
        r.request().method() === 'GET'
          ? r.fulfill({ status: 500, contentType: 'application/json', body: '{"error":{"code":"internal","message":"disk on fire"}}' })
          : r.continue(),
      );
      await page.goto(address);
      await page.getByText("Couldn't load this page: disk on fire (internal)").waitFor();
    });
  }

  panel.test('two-step is set up, enabled with a code, then disabled through preview and apply', async ({ page, signInAs, requests }) => {
    await signInAs('bob');
    await page.goto('/user/two-step');
    await page.getByText(OFF_SUBTITLE).waitFor();

    const generated = page.waitForResponse((r) => r.url().endsWith('/api/multi-factor-auth/otp/generate-secret'));
    await button(page, 'Set up').click();
    const { secret, uri } = await (await generated).json();
    await page.getByText('Scan, then confirm').waitFor();
    await page.getByText(secret).waitFor();
    await page.getByText('Time-based, 6 digits, 30 s').waitFor();
    const qr = page.getByRole('img').filter({ visible: true }).last();
    assert.equal(await decodeQr(qr), uri, 'the QR code holds the otpauth URI');
    assert.match(uri, /^otpauth:\/\/totp\//);

    assert.equal(await page.getByLabel('Code from the app').getAttribute('autocomplete'), 'one-time-code');
    await page.getByLabel('Code from the app').fill(totp(secret));
    await page.getByLabel('Current password').fill(passwordOf('bob'));
    await button(page, 'Enable').click();
    await page.getByText('Enabled.', { exact: true }).waitFor();
    await page.getByText('Save these one-time codes; each works once if you lose your phone:').waitFor();
    // The codes, one per line.
    const codes = (await page.locator('body').innerText()).split('\n').filter((l) => /^[a-z0-9]{10}$/.test(l.trim()));
    assert.equal(new Set(codes).size, 8, 'eight one-time codes');
    assert.ok(twoStepOn(panel, 'bob'));
    assert.equal(await needsCode(panel, 'bob'), true);
    await assertKeptInMemory(page, requests, [secret, ...codes]);
    await button(page, 'Saved').click();
    await page.getByText('Enabled for ZorvikPanel logins · 8 one-time codes left').waitFor();
    assert.equal(await page.getByText(secret).count(), 0, 'the secret is gone from the page');
    // The codes shown are the ones the server keeps: one signs in instead of a code.
    const viaScratch = new ApiClient(panel.url);
    await viaScratch.signIn('bob', passwordOf('bob'), codes[0]);
    await page.reload();
    await page.getByText('Enabled for ZorvikPanel logins · 7 one-time codes left').waitFor();

    const disable = page.getByLabel('Current password');
    await disable.fill(passwordOf('bob'));
    await button(page, 'Disable').click();
    await page.getByText(/^Review: /).waitFor();
    await button(page, 'Disable two-step').click();
    // One file (user.conf) written, its previous version kept.
    await page.getByText(/^Done\. 1 file\(s\) written\. Previous versions kept in /).waitFor();
    await page.getByText(OFF_SUBTITLE).waitFor();
    assert.ok(!twoStepOn(panel, 'bob'));
    assert.equal(await needsCode(panel, 'bob'), false);
    const disables = requests.filter((r) => r.path.startsWith('/api/multi-factor-auth/disable'));
    assert.deepEqual(disables.map((r) => r.path), ['/api/multi-factor-auth/disable?dry_run=1', '/api/multi-factor-auth/disable']);
  });

  panel.test('a wrong password refuses the disable preview; a wrong code refuses the enable', async ({ page, signInAs }) => {
    const { secret } = await enableTwoStep(panel, 'alice');
    await signInAs('alice', passwordOf('alice'), { otp: () => freshCode('alice', secret) });
    await page.goto('/user/two-step');
    await page.getByLabel('Current password').fill('not-my-password');
    await button(page, 'Disable').click();
    await page.getByText('current password is incorrect').waitFor();
    assert.equal(await button(page, 'Disable two-step').count(), 0);
    assert.ok(twoStepOn(panel, 'alice'));
  });

  panel.test('"Cancel" drops the secret; an enable the server refuses shows its message', async ({ page, signInAs }) => {
    await signInAs('resel');
    await page.goto('/reseller/two-step');
    await button(page, 'Set up').click();
    await page.getByText('Scan, then confirm').waitFor();
    await page.getByLabel('Code from the app').fill('000000');
    await page.getByLabel('Current password').fill(passwordOf('resel'));
    await button(page, 'Enable').click();
    await page.getByText('the code does not match the secret; check the time on your phone and try again').waitFor();
    await button(page, 'Cancel').click();
    await page.getByText(OFF_SUBTITLE).waitFor();
    await button(page, 'Set up').waitFor();
    assert.ok(!twoStepOn(panel, 'resel'));
  });

  panel.test('while acting as the user, two-step cannot be changed and no password is asked for keys', async ({ page, signInAs }) => {
    await signInAs('admin|bob', passwordOf('admin'));
    await page.goto('/user/two-step');
    await page.getByText(ACTING).waitFor();
    assert.equal(await button(page, 'Set up').isDisabled(), true);
    await page.goto('/user/login-keys');
    await page.getByLabel('Name', { exact: true }).waitFor();
    assert.equal(await page.getByLabel('Your current password (to confirm)').count(), 0);
  });
});

describe('with writes off', () => {
  let resel; // resel's two-step secret
  const panel = usePanel({
    writes: true,
    // A key and a two-step login made while writes were on, then writes off.
    setup: async (server) => {
      const api = await server.api('admin');
      await api.post('/api/login-keys/keys', { name: 'report1', password: passwordOf('admin'), expiry: 0, client_read_only: true, allow_htm: false, commands: [], ips: [], max_uses: 0, notify: false });
      resel = await enableTwoStep(server, 'resel');
      await server.reconfigure({ writes: false });
    },
  });

  panel.test('login keys: banner, "Create key" disabled, delete previewed but not applied', async ({ page, signInAs }) => {
    const before = panel.snapshot();
    await signInAs('admin');
    await page.goto('/admin/login-keys');
    await page.getByText(READ_ONLY).waitFor();
    await page.getByText('systemctl reload zorvik').waitFor();
    await page.getByLabel('Name', { exact: true }).fill('another');
    await page.getByLabel('Your current password (to confirm)').fill(passwordOf('admin'));
    assert.equal(await button(page, 'Create key').isDisabled(), true);
    await page.getByRole('row', { name: /report1/ }).getByRole('button', { name: 'Delete' }).click();
    await page.getByText(/^Review: /).waitFor();
    const apply = button(page, 'Delete key');
    assert.equal(await apply.isDisabled(), true);
    assert.equal(await apply.getAttribute('title'), 'Writes are disabled');
    await page.getByText('read-only mode', { exact: true }).waitFor();
    assert.deepEqual(changedFiles(before, panel.snapshot()), [], 'nothing written');
  });

  panel.test('two-step: "Set up" disabled when off, "Disable two-step" disabled when on', async ({ page, signInAs }) => {
    const before = panel.snapshot();
    await signInAs('bob');
    await page.goto('/user/two-step');
    await page.getByText(READ_ONLY).waitFor();
    await page.getByText(OFF_SUBTITLE).waitFor();
    assert.equal(await button(page, 'Set up').isDisabled(), true);
    await page.getByRole('button', { name: 'Sign out' }).click();
    await page.waitForURL('/login');

    await signInAs('resel', passwordOf('resel'), { otp: () => freshCode('resel', resel.secret) });
    await page.goto('/reseller/two-step');
    await page.getByText('Enabled for ZorvikPanel logins · 8 one-time codes left').waitFor();
    await page.getByLabel('Current password').fill(passwordOf('resel'));
    await button(page, 'Disable').click();
    await page.getByText(/^Review: /).waitFor();
    assert.equal(await button(page, 'Disable two-step').isDisabled(), true);
    assert.deepEqual(changedFiles(before, panel.snapshot()), [], 'nothing written');
    assert.ok(twoStepOn(panel, 'resel'));
  });
});
