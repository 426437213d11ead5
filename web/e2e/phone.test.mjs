// Phones: every screen of every level, in both skins, at 390x844 fits the
// window: the document never scrolls sideways (a wide table or the narrow
// rail scrolls inside its own box). The sign-in page too. And the shell's
// controls are touch targets at least 40 px high.
import assert from 'node:assert/strict';
import { describe } from 'node:test';
import { LEVELS, LOGIN, screenList, walkLevel } from './walk.mjs';
import { usePanel } from './fixture.mjs';

const PHONE = { width: 390, height: 844 };

// The document's width beyond the window, and the outermost elements that
// reach past its right edge without a scrolling box between them and the
// page (what to look at).
function overflow(page) {
  return page.evaluate(() => {
    const doc = document.documentElement;
    const width = Math.max(doc.scrollWidth, document.body.scrollWidth);
    const view = doc.clientWidth;
    if (width <= view) return { width, view, culprits: [] };
    const clips = (el) => {
      for (let p = el.parentElement; p && p !== document.body; p = p.parentElement) {
        const s = getComputedStyle(p);
        if (s.overflowX !== 'visible' || s.position === 'fixed') return true;
      }
      return false;
    };
    const name = (el) =>
      el.tagName.toLowerCase() + (el.id ? '#' + el.id : '') + [...el.classList].map((c) => '.' + c).join('');
    const culprits = [];
    for (const el of document.body.querySelectorAll('*')) {
      if (el.getBoundingClientRect().right <= view + 0.5) continue;
      // A scrolling box clips what it holds, except what is positioned
      // against a box outside it.
      const pos = getComputedStyle(el).position;
      if (pos !== 'absolute' && pos !== 'fixed' && clips(el)) continue;
      // Only the outermost one of a nested run.
      if (culprits.some((c) => c.el.contains(el))) continue;
      culprits.push({ el, text: `${name(el)} (${Math.round(el.getBoundingClientRect().right)} px)` });
      if (culprits.length >= 4) break;
    }
    return { width, view, culprits: culprits.map((c) => c.text) };
  });
}

// A ticket, so the message screens show a real item.
const panel = usePanel({
  writes: true,
  setup: async (s) => {
    const user = await s.api(LOGIN.user);
    await user.post('/api/tickets', { subject: 'Site is slow', body: 'Pages take ten seconds.', priority: 20 });
  },
});

panel.test('the sign-in page fits a phone', PHONE, async ({ page }) => {
  await page.goto('/login');
  await page.getByLabel('Username', { exact: true }).waitFor();
  const o = await overflow(page);
  assert.ok(o.width <= o.view, `/login is ${o.width} px wide: ${o.culprits.join(', ')}`);
});

// The shell's controls (top bar, menus, the classic drawer and profile menu)
// that are smaller than a 40 px touch target, as 'label 60x27'.
function smallTargets(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll('header :is(a, button, select, input), nav :is(a, button, select, input), .profile-panel :is(a, button, select)')]
      .filter((e) => e.getClientRects().length && !e.closest('main'))
      .map((e) => ({ e, r: e.getBoundingClientRect() }))
      .filter(({ r }) => r.height < 40)
      .map(({ e, r }) => `${(e.getAttribute('aria-label') || e.textContent).trim()} ${Math.round(r.width)}x${Math.round(r.height)}`),
  );
}

panel.test('the shell\'s controls are touch targets at least 40 px high', PHONE, async ({ page, signInAs, chooseSkin }) => {
  await signInAs('admin');
  const small = [];
  for (const skin of ['zorvik', 'classic']) {
    await chooseSkin(skin);
    await page.goto('/admin');
    await page.locator('header').first().waitFor();
    if (skin === 'classic') {
      await page.getByRole('button', { name: 'Menu', exact: true }).click();
      small.push(...(await smallTargets(page)).map((t) => `${skin} drawer: ${t}`));
      await page.keyboard.press('Escape');
      await page.locator('.profile-btn').click();
      await page.getByRole('navigation', { name: 'Profile' }).waitFor();
    }
    small.push(...(await smallTargets(page)).map((t) => `${skin}: ${t}`));
  }
  assert.deepEqual(small, []);
});

// One test per level, the levels side by side; a level's two skins one after
// the other (the skin is the login's preference). Each screen of the zorvik
// skin leaves a screenshot, phone-<address>.png (of the whole page when it
// is too wide).
describe('every screen at 390 px', { concurrency: LEVELS.length }, () => {
  for (const level of LEVELS) {
    panel.test(`${level} screens fit a phone in both skins`, { ...PHONE, keepPrefs: true }, async ({ page, signInAs, chooseSkin, screenshot }) => {
      const screens = (await screenList())[level];
      await signInAs(LOGIN[level]);
      const wide = [];
      for (const skin of ['zorvik', 'classic']) {
        await chooseSkin(skin);
        await walkLevel(page, level, screens, async (address) => {
          const shot = `phone${skin === 'zorvik' ? '' : '-' + skin}${address.replace(/[^a-z0-9]+/gi, '-')}`;
          const o = await overflow(page);
          if (o.width > o.view) wide.push(`${skin} ${address}: ${o.width} px (${o.culprits.join(', ')})`);
          if (skin === 'zorvik' || o.width > o.view) await screenshot(shot, { fullPage: o.width > o.view });
        });
      }
      assert.deepEqual(wide, [], `screens wider than ${PHONE.width} px`);
    });
  }
});
