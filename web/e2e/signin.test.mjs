// Sign-in, the code step, every failure text, sign-out and the guards of the
// address tree.
import assert from 'node:assert/strict';
import { enableTwoStep, freshCode, passwordOf, totp, usePanel } from './fixture.mjs';

// Each browser context counts as its own client address (X-Forwarded-For),
// so the low address limit of the brute-force guard blocks only the context
// that fails three times.
let alice; // alice's two-step secret
const panel = usePanel({
  writes: true,
  trustProxy: true,
  custom: { ip_brutecount: 3 },
  setup: async (server) => {
    alice = await enableTwoStep(server, 'alice');
  },
});

const MISMATCH = "That username and password don't match.";
const SUSPENDED = 'This account is suspended. Contact your provider.';
const BLOCKED = 'Too many failed attempts from this address. Wait a while, then try again.';
const NO_ANSWER = "The server didn't respond. Check that ZorvikPanel is running.";


const username = (page) => page.getByLabel('Username', { exact: true });
const password = (page) => page.getByLabel('Password', { exact: true });
const signInButton = (page) => page.getByRole('button', { name: 'Sign in', exact: true });
const codeField = (page) => page.getByLabel('Enter the 6-digit code from your authenticator app');

async function submit(page, user, pass) {
  await username(page).fill(user);
  await password(page).fill(pass);
  await signInButton(page).click();
}

panel.test('the sign-in page shows the form and the version', async ({ page, server }) => {
  await page.goto('/login');
  await username(page).waitFor();
  await password(page).waitFor();
  await signInButton(page).waitFor();
  await page.getByText(`Version ${server.version}`).waitFor();
  // The hint about signing in as one of one's users.
  await page.getByText('reseller|user').waitFor();
});

// Where the brand column sits against the form: "beside" when the two do not
// overlap across and do overlap down, "above" when the brand ends before the
// form starts.
async function columns(page) {
  const brand = await page.locator('.login-brand').boundingBox();
  const form = await page.locator('.login-form').boundingBox();
  if (brand.x + brand.width <= form.x && brand.y < form.y + form.height && form.y < brand.y + brand.height) return 'beside';
  if (brand.y + brand.height <= form.y) return 'above';
  return 'overlapping';
}

panel.test('the sign-in page has two columns from 820 px and one below', async ({ page, server, screenshot }) => {
  await page.goto('/login');
  await page.getByText(`Version ${server.version}`).waitFor();
  for (const [width, height, want] of [
    [1280, 800, 'beside'],
    [820, 800, 'beside'],
    [819, 800, 'above'],
    [390, 844, 'above'],
  ]) {
    await page.setViewportSize({ width, height });
    assert.equal(await columns(page), want, `at ${width} px`);
    // The version stays in the brand column, beside or above the form.
    assert.equal(await page.locator('.login-brand').getByText(`Version ${server.version}`).count(), 1);
    const scroll = await page.evaluate(() => document.documentElement.scrollWidth);
    assert.ok(scroll <= width, `at ${width} px the page is ${scroll} px wide`);
    if (width === 1280 || width === 390) await screenshot(`signin-${width}`);
  }
});

panel.test('signs in without a code step, then signs out', async ({ page, requests }) => {
  await page.goto('/login');
  // The user name is trimmed before it is sent.
  await submit(page, '  admin ', passwordOf('admin'));
  await page.waitForURL('/admin');
  const login = requests.find((r) => r.method === 'POST' && r.path === '/api/login');
  assert.equal((await login.headers)['x-csrf-token'], undefined, 'no token before the first session');

  const state = await page.evaluate(() => fetch('/api/session/state').then((r) => r.json()));
  await page.getByRole('button', { name: 'Sign out' }).click();
  await page.waitForURL('/login');
  const logout = requests.find((r) => r.method === 'POST' && r.path === '/api/logout');
  assert.equal((await logout.headers)['x-csrf-token'], state.session.csrf, 'the token of the session');

  // The session is gone on the server too.
  await page.goto('/admin');
  await page.waitForURL('/login');
  const status = await page.evaluate(() => fetch('/api/session/state').then((r) => r.status));
  assert.equal(status, 401);

  // After sign-out the old token is not sent again.
  const before = requests.length;
  await submit(page, 'admin', passwordOf('admin'));
  await page.waitForURL('/admin');
  const again = requests.slice(before).find((r) => r.method === 'POST' && r.path === '/api/login');
  assert.equal((await again.headers)['x-csrf-token'], undefined, 'no token after sign-out');
});

panel.test('the button reads "Signing in…" while the request runs', async ({ page }) => {
  let release;
  const held = new Promise((r) => (release = r));
  await page.route('**/api/login', async (route) => {
    await held;
    await route.continue();
  });
  await page.goto('/login');
  await submit(page, 'admin', passwordOf('admin'));
  await page.getByRole('button', { name: 'Signing in…' }).waitFor();
  release();
  await page.waitForURL('/admin');
});

panel.test('signs in with the code step; a wrong code keeps the step open', async ({ page, requests }) => {
  await page.goto('/login');
  await submit(page, 'alice', passwordOf('alice'));
  await page.getByText('Two-step code', { exact: true }).waitFor();
  await page.getByRole('button', { name: 'Verify', exact: true }).waitFor();
  // Offered for one-time-code autofill.
  assert.equal(await codeField(page).getAttribute('autocomplete'), 'one-time-code');

  // A code of none of the three accepted steps.
  const now = Math.floor(Date.now() / 30000);
  const valid = new Set([now - 1, now, now + 1, now + 2].map((s) => totp(alice.secret, s)));
  let wrong = '123456';
  while (valid.has(wrong)) wrong = String((Number(wrong) + 1) % 1000000).padStart(6, '0');
  await codeField(page).fill(wrong);
  await page.getByRole('button', { name: 'Verify', exact: true }).click();
  await page.getByText(MISMATCH).waitFor();
  await codeField(page).waitFor();

  await codeField(page).fill(freshCode('alice', alice.secret));
  await page.getByRole('button', { name: 'Verify', exact: true }).click();
  await page.waitForURL('/user');

  // The code step re-sends the whole sign-in with the code.
  const logins = requests.filter((r) => r.method === 'POST' && r.path.startsWith('/api/login'));
  assert.deepEqual(
    logins.map((r) => r.path),
    ['/api/login', '/api/login', '/api/login'],
  );
});

// The failures of the first step, each in a fresh context (its own address).
const failures = [
  { name: 'a wrong password', user: 'admin', pass: 'not-the-password', text: MISMATCH },
  { name: 'an unknown account', user: 'nobody', pass: 'whatever', text: MISMATCH },
  { name: 'a suspended account', user: 'carol', pass: passwordOf('carol'), text: SUSPENDED },
  // alice is the administrator's user, not resel's.
  { name: "another reseller's user", user: 'resel|alice', pass: passwordOf('resel'), text: MISMATCH },
  {
    name: 'no answer from the server',
    user: 'admin',
    pass: passwordOf('admin'),
    text: NO_ANSWER,
    abort: true,
  },
];
for (const f of failures) {
  panel.test(
    `sign-in failure: ${f.name}`,
    { allowConsole: f.abort ? [/net::ERR_CONNECTION_REFUSED/] : [] },
    async ({ page }) => {
      if (f.abort) await page.route('**/api/login', (route) => route.abort('connectionrefused'));
      await page.goto('/login');
      await submit(page, f.user, f.pass);
      await page.getByText(f.text).waitFor();
      assert.equal(new URL(page.url()).pathname, '/login');
      // The form stays usable for another try.
      await signInButton(page).waitFor();
    },
  );
}

panel.test('three failures from one address block it, even for the right password', async ({ page }) => {
  await page.goto('/login');
  for (let i = 0; i < 3; i++) {
    await submit(page, 'resel', `wrong-${i}`);
    await page.getByText(MISMATCH).waitFor();
    await signInButton(page).waitFor();
  }
  await submit(page, 'resel', passwordOf('resel'));
  await page.getByText(BLOCKED).waitFor();
  assert.equal(new URL(page.url()).pathname, '/login');
});

panel.test('signed out, every address leads to /login', async ({ page }) => {
  for (const address of ['/', '/admin', '/reseller/skins', '/user/two-step', '/no/such/page']) {
    await page.goto(address);
    await page.waitForURL('/login');
    await signInButton(page).waitFor();
  }
});

panel.test('"Loading…" shows until the first session answer', async ({ page }) => {
  let release;
  const held = new Promise((r) => (release = r));
  await page.route('**/api/session/state', async (route) => {
    await held;
    await route.continue();
  });
  await page.goto('/admin');
  await page.getByText('Loading…').waitFor();
  assert.equal(new URL(page.url()).pathname, '/admin');
  release();
  await page.waitForURL('/login');
});

// Signed in, the level guard and the fallbacks lead to the session's level.
const redirects = [
  { user: 'bob', cases: [['/', '/user'], ['/admin', '/user'], ['/reseller/users', '/user'], ['/nowhere', '/user'], ['/login', '/user']] },
  { user: 'admin', cases: [['/', '/admin'], ['/user', '/admin'], ['/reseller', '/admin'], ['/admin/nowhere/at/all', '/admin']] },
];
for (const { user, cases } of redirects) {
  panel.test(`signed in as ${user}, addresses redirect to the level in use`, async ({ page, signInAs }) => {
    await signInAs(user);
    for (const [from, to] of cases) {
      await page.goto(from);
      await page.waitForURL(to);
      await page.locator('nav').first().waitFor({ state: 'attached' });
    }
  });
}
