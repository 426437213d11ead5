// Accessibility: axe-core scans every screen of every level in the light and
// the dark colour scheme (and the classic skin's dashboard with its profile
// menu open in both), and no rule of impact "serious" or "critical" may fail.
// The same walk checks that the actions in a table's rows carry their row in
// their name ("Delete A record www", not nine "Delete" buttons).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import { describe } from 'node:test';
import { LEVELS, LOGIN, screenList, settle, walkLevel } from './walk.mjs';
import { usePanel } from './fixture.mjs';

const axeSource = fs.readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const SCHEMES = ['light', 'dark'];

// The serious and critical violations on the page, one line each, with up to
// five of the nodes (their selectors) that break the rule.
async function violations(page) {
  const results = await page.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] }));
  return results.violations
    .filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => {
      const nodes = v.nodes.slice(0, 5).map((n) => n.target.join(' ')).join('; ');
      const more = v.nodes.length > 5 ? ` and ${v.nodes.length - 5} more` : '';
      return `${v.id} (${v.impact}): ${v.help}: ${nodes}${more}`;
    });
}

// The names that more than one action in the rows of one table shares, as
// '"Delete" x9': buttons, and links to different addresses (one account
// linked from two rows is one place).
function sameNamedActions(page) {
  return page.evaluate(() => {
    const nameOf = (el) => {
      const by = el.getAttribute('aria-labelledby');
      const text = el.getAttribute('aria-label') ||
        (by ? by.split(/\s+/).map((id) => document.getElementById(id)?.textContent ?? '').join(' ') : el.textContent);
      return text.trim().replace(/\s+/g, ' ');
    };
    const out = [];
    for (const table of document.querySelectorAll('main table')) {
      const targets = new Map();
      for (const el of table.querySelectorAll('tbody button, tbody a[href], tbody [role="button"]')) {
        const name = nameOf(el);
        if (!targets.has(name)) targets.set(name, []);
        targets.get(name).push(el.tagName === 'A' ? el.getAttribute('href') : el);
      }
      for (const [name, list] of targets) {
        const n = new Set(list).size;
        if (n > 1) out.push(`"${name}" x${n}`);
      }
    }
    return out;
  });
}

const panel = usePanel({
  writes: true,
  setup: async (s) => {
    const user = await s.api(LOGIN.user);
    await user.post('/api/tickets', { subject: 'Site is slow', body: 'Pages take ten seconds.', priority: 20 });
  },
});

panel.test('the sign-in page passes in both schemes', async ({ page, context }) => {
  await context.addInitScript({ content: axeSource });
  const found = [];
  for (const scheme of SCHEMES) {
    await page.emulateMedia({ colorScheme: scheme });
    await page.goto('/login');
    await page.getByLabel('Username', { exact: true }).waitFor();
    for (const v of await violations(page)) found.push(`${scheme} /login: ${v}`);
  }
  assert.deepEqual(found, [], 'serious or critical violations');
});

// One test per level, the levels side by side.
describe('every screen in both colour schemes', { concurrency: LEVELS.length }, () => {
  for (const level of LEVELS) {
    panel.test(`${level} screens have no serious violation`, { keepPrefs: true }, async ({ page, context, signInAs, chooseSkin }) => {
      await context.addInitScript({ content: axeSource });
      const screens = (await screenList())[level];
      await signInAs(LOGIN[level]);
      const found = [];
      const sameNamed = [];
      const scan = async (where) => {
        for (const v of await violations(page)) found.push(`${where}: ${v}`);
      };
      await chooseSkin('zorvik');
      // Each screen once in each scheme: the styles follow the media query
      // without a reload.
      await walkLevel(page, level, screens, async (address) => {
        for (const scheme of SCHEMES) {
          await page.emulateMedia({ colorScheme: scheme });
          await scan(`${scheme} ${address}`);
        }
        await page.emulateMedia({ colorScheme: SCHEMES[0] });
        const same = await sameNamedActions(page);
        if (same.length) sameNamed.push(`${address}: ${same.join(', ')}`);
      });
      // The classic shell: its dashboard, then with the profile menu open.
      await chooseSkin('classic');
      for (const scheme of SCHEMES) {
        await page.emulateMedia({ colorScheme: scheme });
        await page.goto(`/${level}`);
        await settle(page);
        await scan(`${scheme} classic /${level}`);
        await page.locator('.profile-btn').click();
        await page.getByRole('navigation', { name: 'Profile' }).waitFor();
        await scan(`${scheme} classic /${level} with the profile menu open`);
      }
      assert.deepEqual({ found, sameNamed }, { found: [], sameNamed: [] },
        'serious or critical violations (found), row actions that do not name their row (sameNamed)');
    });
  }
});
