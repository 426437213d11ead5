// The shell: level switching, acting as another account, both skins with
// their menus at wide and narrow widths, menu search, collapsing, the Skin
// Manager and the configured default skin.
import assert from 'node:assert/strict';
import { describe } from 'node:test';
import { passwordOf, usePanel } from './fixture.mjs';

// bob's account has SSL switched off (and, as in the demo tree, SSH).
const panel = usePanel({ prepare: (s) => s.setUserConf('bob', { ssl: 'OFF' }) });

const SOON = 'Not yet rebuilt in ZorvikPanel';
const PLANNED = 'An Evolution screen ZorvikPanel has not built yet';

const nav = (page) => page.locator('nav');
// A level button of the switcher that is on screen.
const levelButton = (page, level) =>
  page.getByRole('button', { name: level, exact: true }).locator('visible=true');
const searchField = (page) => page.getByRole('searchbox', { name: 'Search the menu' });
const menuItem = (page, label) => nav(page).getByText(label, { exact: true }).locator('visible=true');

async function expectLevels(page, pressed, disabled = []) {
  for (const level of ['admin', 'reseller', 'user']) {
    const b = levelButton(page, level);
    assert.equal(await b.getAttribute('aria-pressed'), String(level === pressed), `${level} pressed`);
    assert.equal(await b.isDisabled(), disabled.includes(level), `${level} disabled`);
  }
}

panel.test('the administrator switches between the three levels', async ({ page, signInAs }) => {
  await signInAs('admin');
  await page.waitForURL('/admin');
  await expectLevels(page, 'admin');
  for (const level of ['reseller', 'user', 'admin']) {
    await levelButton(page, level).click();
    await page.waitForURL(`/${level}`);
    await page.waitForFunction(
      (l) => [...document.querySelectorAll('button[aria-pressed="true"]')].some((b) => b.textContent.trim() === l),
      level,
    );
    await expectLevels(page, level);
  }
});

panel.test('a reseller switches to the user level and back; admin stays disabled', async ({ page, signInAs }) => {
  await signInAs('resel');
  await page.waitForURL('/reseller');
  await expectLevels(page, 'reseller', ['admin']);
  await levelButton(page, 'user').click();
  await page.waitForURL('/user');
  await expectLevels(page, 'user', ['admin']);
  await levelButton(page, 'reseller').click();
  await page.waitForURL('/reseller');
});

for (const login of ['admin', 'resel']) {
  panel.test(`signing in as "${login}|bob" acts as bob until "Return to ${login}"`, async ({ page, signInAs }) => {
    await signInAs(`${login}|bob`, passwordOf(login));
    await page.waitForURL('/user');
    await page.getByText('Acting as').locator('visible=true').first().waitFor();
    await expectLevels(page, 'user', ['admin', 'reseller']);
    await page.getByRole('button', { name: `Return to ${login}` }).click();
    const home = login === 'admin' ? '/admin' : '/reseller';
    await page.waitForURL(home);
    await page.getByText('Acting as').waitFor({ state: 'hidden' });
    await expectLevels(page, home.slice(1), login === 'admin' ? [] : ['admin']);
  });
}

panel.test('zorvik skin menus follow the feature flags', async ({ page, signInAs }) => {
  await signInAs('bob');
  await page.waitForURL('/user');
  // A base item whose module is hidden by a flag stays a "soon" placeholder.
  const ssl = nav(page).getByTitle(SOON).filter({ hasText: 'SSL certificates' });
  await ssl.waitFor();
  // Items that modules replaced are plain links.
  await nav(page).getByRole('link', { name: 'MySQL management', exact: true }).waitFor();
  // Entries of features that are off are not there at all.
  for (const label of ['SSH keys', 'Terminal']) {
    assert.equal(await nav(page).getByText(label, { exact: true }).count(), 0, `${label} hidden`);
  }
  // A module entry opens its screen and shows itself active.
  const twoStep = nav(page).getByRole('link', { name: 'Two-step authentication', exact: true });
  await twoStep.click();
  await page.waitForURL('/user/two-step');
  assert.equal(await twoStep.getAttribute('aria-current'), 'page');
  // A module's screen inside the shell (development mode gives bob a uid
  // when the system has none).
  await nav(page).getByRole('link', { name: 'Resource usage', exact: true }).click();
  await page.waitForURL('/user/resource-usage');
  await page.getByRole('heading', { name: 'Resource Usage' }).waitFor();
  await page.getByRole('heading', { name: 'Now' }).waitFor();
});

panel.test('classic skin menus: own targets, planned entries, external items', async ({ page, context, signInAs, chooseSkin }) => {
  await signInAs('bob');
  await chooseSkin('classic');
  await searchField(page).waitFor();
  for (const category of ['Account Manager', 'E-mail Manager', 'Advanced Features', 'System Info & Files', 'Extra Features', 'Support & Help']) {
    await menuItem(page, category).first().waitFor();
  }
  // USER_SSL has its own address, so it links even with SSL off.
  await nav(page).getByRole('link', { name: 'SSL Certificates', exact: true }).waitFor();
  // SSH is off: its two entries are planned, disabled links that go nowhere.
  for (const label of ['SSH Keys', 'Terminal']) {
    const item = nav(page).getByTitle(PLANNED).filter({ hasText: label });
    await item.waitFor();
    assert.equal(await item.getAttribute('aria-disabled'), 'true');
    assert.equal(await item.getAttribute('href'), null);
  }
  // An external item opens the same host without the port in a new tab,
  // without a handle back to the panel's page.
  await context.route('http://127.0.0.1/**', (r) => r.fulfill({ contentType: 'text/plain', body: 'webmail' }));
  const popup = context.waitForEvent('page');
  await nav(page).getByText('Roundcube Webmail').click();
  const tab = await popup;
  await tab.waitForLoadState();
  assert.equal(tab.url(), 'http://127.0.0.1/roundcube');
  assert.equal(await tab.evaluate(() => window.opener), null);
  await tab.close();
  // Screens that the Evolution tables do not name.
  await menuItem(page, 'More in ZorvikPanel').waitFor();
  await menuItem(page, 'Disk usage').waitFor();
});

panel.test('the classic profile menu holds the account items and closes on a press outside or Escape', async ({ page, signInAs, chooseSkin }) => {
  await signInAs('bob');
  await chooseSkin('classic');
  const main = page.getByRole('navigation', { name: 'Main menu' });
  // Password and login history live in the profile menu only.
  for (const label of ['Change password', 'Login history', 'Change Password', 'Login History']) {
    assert.equal(await main.getByText(label, { exact: true }).count(), 0, `${label} in the side menu`);
  }
  await page.getByRole('button', { name: /bob/ }).click();
  await page.getByText('user · server.example.test').waitFor();
  const items = { 'Change Password': '/user/password', 'Login History': '/user/login-history', 'Login Keys': '/user/login-keys', 'Two-Step Authentication': '/user/two-step' };
  const profile = page.getByRole('navigation', { name: 'Profile' });
  for (const [label, to] of Object.entries(items)) {
    assert.equal(await profile.getByRole('link', { name: label, exact: true }).getAttribute('href'), to);
  }
  await page.getByRole('button', { name: 'Sign out' }).waitFor();
  await page.getByRole('heading').first().click();
  await page.getByText('user · server.example.test').waitFor({ state: 'detached' });
  // Escape closes it from inside and gives the keyboard back to its button.
  const opener = page.getByRole('button', { name: /bob/ });
  await opener.click();
  await profile.getByRole('link', { name: 'Login Keys', exact: true }).focus();
  await page.keyboard.press('Escape');
  await page.getByText('user · server.example.test').waitFor({ state: 'detached' });
  assert.equal(await opener.evaluate((b) => b === document.activeElement), true, 'focus on the profile button');
  assert.equal(await opener.getAttribute('aria-expanded'), 'false');
  // A profile item opens its screen and closes the menu.
  await page.getByRole('button', { name: /bob/ }).click();
  await profile.getByRole('link', { name: 'Login Keys', exact: true }).click();
  await page.waitForURL('/user/login-keys');
  await page.getByText('user · server.example.test').waitFor({ state: 'detached' });
});

panel.test('classic admin menu ends with "More in ZorvikPanel"', async ({ page, signInAs, chooseSkin }) => {
  await signInAs('admin');
  await chooseSkin('classic');
  await menuItem(page, 'More in ZorvikPanel').waitFor();
  for (const label of ['Feature access', 'Task queue', 'ZorvikPanel settings']) {
    await nav(page).getByRole('link', { name: label, exact: true }).waitFor();
  }
  // The category comes last.
  const order = await nav(page).evaluate((n) => n.textContent);
  assert.ok(order.lastIndexOf('More in ZorvikPanel') > order.lastIndexOf('Support'), 'last category');
});

panel.test('menu search: at most 12 hits, never a planned entry, Enter opens the first', async ({ page, signInAs, chooseSkin }) => {
  await signInAs('admin');
  await chooseSkin('classic');
  const planned = await nav(page).getByTitle(PLANNED).allTextContents();
  assert.ok(planned.length > 0, 'the admin menu has planned entries');
  const field = searchField(page);
  await field.fill('  USER ');
  // The hits: the buttons that the search box lists below the field.
  const hits = field.locator('xpath=..').getByRole('button');
  await hits.first().waitFor();
  const labels = await hits.allTextContents();
  assert.ok(labels.length > 0 && labels.length <= 12, `hits: ${labels.length}`);
  for (const l of labels) {
    assert.match(l.toLowerCase(), /user/);
    assert.ok(!planned.some((p) => l.startsWith(p.trim())), `planned entry ${l} offered`);
  }
  // Enter opens the first hit's address.
  const first = (await hits.first().locator('span').first().textContent()).trim();
  const href = await nav(page).getByRole('link', { name: first, exact: true }).first().getAttribute('href');
  await field.press('Enter');
  await page.waitForURL(href);
  assert.equal(await field.inputValue(), '');
  // Escape clears the query and closes the list.
  await field.fill('skin');
  await hits.first().waitFor();
  await field.press('Escape');
  assert.equal(await field.inputValue(), '');
  await hits.first().waitFor({ state: 'hidden' });
});

panel.test('a collapsed category stays collapsed after a reload', async ({ page, signInAs, chooseSkin, requests }) => {
  await signInAs('admin');
  await chooseSkin('classic');
  const head = nav(page).getByRole('button', { name: /Account Manager/ });
  const entry = nav(page).getByRole('link', { name: 'Add New User', exact: true });
  const saved = () => page.waitForResponse((r) => r.url().endsWith('/api/prefs'));
  await entry.waitFor();
  let done = saved();
  await head.click();
  await entry.waitFor({ state: 'hidden' });
  await done;
  await page.reload();
  await head.waitFor();
  await entry.waitFor({ state: 'hidden' });
  done = saved();
  await head.click();
  await entry.waitFor();
  await done;
  await page.reload();
  await entry.waitFor();
  // Collapsing stored the category id; expanding dropped the key again.
  const bodies = requests.filter((r) => r.method === 'POST' && r.path === '/api/prefs').map((r) => r.body);
  assert.deepEqual(bodies.slice(-2), [{ collapsed: { 'admin-account-manager': true } }, { collapsed: {} }]);
});

// Both skins at both widths, with their screenshots.
for (const skin of ['zorvik', 'classic']) {
  for (const width of [1280, 390]) {
    panel.test(`${skin} skin at ${width} px`, { width, height: width > 900 ? 860 : 844 }, async ({ page, signInAs, chooseSkin, screenshot }) => {
      await signInAs('admin');
      if (skin === 'classic') await chooseSkin('classic');
      const narrow = width <= 900;
      await page.getByRole('heading').first().waitFor();
      await page.waitForFunction(() => !document.body.innerText.includes('Loading…'));
      await screenshot(`${skin}-${width}`);
      if (skin === 'zorvik') {
        const signedIn = page.getByText('Signed in as');
        assert.equal(await signedIn.isVisible(), !narrow, '"Signed in as" shown only when wide');
        await menuItem(page, 'Login keys').first().waitFor();
        assert.equal(await nav(page).getByText('Server manager', { exact: true }).isVisible(), !narrow, 'group titles');
      } else {
        const menuButton = page.getByRole('button', { name: 'Menu', exact: true });
        assert.equal(await searchField(page).isVisible(), !narrow, 'search only when wide');
        assert.equal(await menuButton.isVisible(), narrow, 'menu button only when narrow');
        if (narrow) {
          await menuButton.click();
          await menuItem(page, 'Skin Manager').first().waitFor();
          // The drawer carries the level switcher.
          await levelButton(page, 'reseller').waitFor();
          await screenshot(`${skin}-${width}-menu`);
          // A drawer over the page, min(300 px, 86 % of the window) wide,
          // that scrolls inside itself; the page keeps its width.
          const drawer = await page.getByRole('navigation', { name: 'Main menu' }).evaluate((n) => {
            const r = n.getBoundingClientRect();
            return { left: r.left, width: r.width, position: getComputedStyle(n).position, scrolls: n.scrollHeight > n.clientHeight };
          });
          assert.deepEqual(drawer, { left: 0, width: Math.min(300, 0.86 * width), position: 'fixed', scrolls: true });
          assert.equal(await page.evaluate(() => document.documentElement.scrollWidth), width, 'page width');
          // Escape closes it and gives the keyboard back to the menu button.
          await page.keyboard.press('Escape');
          await menuItem(page, 'Skin Manager').first().waitFor({ state: 'hidden' });
          assert.equal(await menuButton.evaluate((b) => b === document.activeElement), true, 'focus on the menu button');
          await menuButton.click();
          await menuItem(page, 'Skin Manager').first().click();
          await page.waitForURL('/admin/skins');
          // The drawer closes when the address changes.
          await menuItem(page, 'Skin Manager').first().waitFor({ state: 'hidden' });
        }
      }
    });
  }
}

panel.test('the zorvik rail hides "soon" items when narrow', { width: 390, height: 844 }, async ({ page, signInAs }) => {
  await signInAs('bob');
  await page.waitForURL('/user');
  await menuItem(page, 'Two-step authentication').first().waitFor();
  assert.equal(await nav(page).getByTitle(SOON).locator('visible=true').count(), 0);
  // Nor group titles: the rail is one strip of items.
  const title = nav(page).getByText('Email manager', { exact: true });
  assert.equal(await title.count(), 1);
  assert.equal(await title.isVisible(), false);
  // The strip scrolls inside itself, under the top bar; the page does not.
  const rail = nav(page);
  const strip = await rail.evaluate((n) => {
    const tops = new Set([...n.querySelectorAll('.mi')].filter((a) => a.offsetParent).map((a) => Math.round(a.getBoundingClientRect().top)));
    return { rows: tops.size, width: Math.round(n.getBoundingClientRect().width), wider: n.scrollWidth > n.clientWidth };
  });
  assert.deepEqual(strip, { rows: 1, width: 390, wider: true });
  const top = await page.locator('header').first().evaluate((h) => h.getBoundingClientRect().bottom);
  assert.ok((await rail.evaluate((n) => n.getBoundingClientRect().top)) >= top - 1, 'under the top bar');
  await rail.evaluate((n) => n.scrollBy(200, 0));
  await page.waitForFunction(() => document.querySelector('nav').scrollLeft > 0);
  assert.deepEqual(await page.evaluate(() => [document.documentElement.scrollWidth, window.scrollX]), [390, 0]);
  // The last item can be scrolled into view.
  const last = rail.locator('.mi').locator('visible=true').last();
  await last.scrollIntoViewIfNeeded();
  assert.ok(await last.isVisible());
});

panel.test('the Skin Manager switches skins and the choice survives a reload', async ({ page, signInAs, chooseSkin, requests }) => {
  await signInAs('alice');
  await page.goto('/user/skins');
  await page.getByRole('heading', { name: 'Skin Manager' }).waitFor();
  await page.getByText('Your choice is saved for your login and follows you to any browser.').waitFor();
  await page.getByText('default_skin').first().waitFor();
  const use = page.getByRole('button', { name: 'Use this skin' });
  assert.equal(await use.count(), 2);
  assert.equal(await use.nth(0).isDisabled(), true, 'the skin in use');
  assert.equal(await page.getByText('in use', { exact: true }).count(), 1);
  const saved = page.waitForResponse((r) => r.url().endsWith('/api/prefs'));
  await use.nth(1).click();
  await saved;
  await searchField(page).waitFor();
  await page.reload();
  await searchField(page).waitFor();
  await page.getByRole('heading', { name: 'Skin Manager' }).waitFor();
  assert.equal(await use.nth(1).isDisabled(), true);
  assert.equal(await use.nth(0).isDisabled(), false);
  const prefs = requests.filter((r) => r.path === '/api/prefs');
  assert.deepEqual(prefs.map((r) => [r.method, r.body]), [['POST', { skin: 'classic' }]], 'only POST /api/prefs');
});

describe('with default_skin=classic', () => {
  const classic = usePanel({ custom: { default_skin: 'classic' } });
  classic.test('a new login starts in the classic skin', async ({ page, signInAs }) => {
    await signInAs('resel');
    await searchField(page).waitFor();
    // The reseller's "Extra Features" category has no entries.
    await nav(page).getByText('No entries', { exact: true }).waitFor();
    await page.goto('/reseller/skins');
    const use = page.getByRole('button', { name: 'Use this skin' });
    await use.first().waitFor();
    assert.equal(await use.nth(1).isDisabled(), true, 'classic in use');
  });
});
